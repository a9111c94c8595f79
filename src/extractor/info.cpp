#include "extractor/info.h"
