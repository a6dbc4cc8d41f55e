#pragma once
// The extension header declares the module's entry points without C linkage when read as C++;
// the file manager looks them up by their C names.
#include <gio/gio.h>
#include <glib-object.h>

extern "C" {
#include <nautilus-extension.h>
}
