#include "extractor/archive.h"
