#include "extractor/analysis.h"
