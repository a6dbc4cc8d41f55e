#include "tesselcore/FileManagerService.h"
