#include "tesselmodel/FileDiffState.h"
