#pragma once
// The records of this library that the diff and merge records build on.

#include "tesselmodel/BundleId.h"
#include "tesselmodel/CommitItem.h"
#include "tesselmodel/ConflictState.h"
#include "tesselmodel/FilePointers.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/Issue.h"
#include "tesselmodel/ModificationRef.h"
#include "tesselmodel/Rename.h"
#include "tesselmodel/ResolvedFileRevision.h"
