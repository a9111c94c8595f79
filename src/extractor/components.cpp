#include "extractor/components.h"
