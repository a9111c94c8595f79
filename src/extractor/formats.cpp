#include "extractor/formats.h"
