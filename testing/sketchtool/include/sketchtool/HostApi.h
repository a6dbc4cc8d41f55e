/* The hook interface of the sketchtool stand-in. A library loaded into it with LD_PRELOAD finds the
 * host with sth_find_host() from its constructor and may then change the command table (the "Commands"
 * and "Options" the command line is parsed by) and register the classes its entries name.
 *
 * The command table is JSON:
 *   {"Commands": {"<name>": {"class": "<class>", "help": "...", "arguments": [{"short": "...", ...}],
 *                            "options": {"required": ["<option>"...], "optional": [...]},
 *                            "commands": {"<subcommand>": {...}}}},
 *    "Options":  {"<option>": {"help": "...", "mode": "...", "short": "...", "type": "boolean"|"string"}}}
 * Options are given as --name=value (a boolean also as --name alone); both lists of an entry name the
 * options the command accepts. A command runs with its positional arguments; a document command is
 * called once for each of them. A command's result is the program's exit status. */
#ifndef SKETCHTOOL_HOST_API_H
#define SKETCHTOOL_HOST_API_H

#include <dlfcn.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STH_API_VERSION 2
#define STH_HOST_API_SYMBOL "sketchtool_host_api"

enum { STH_OK = 0, STH_MISSING = 1, STH_INVALID = -1 };

typedef struct sth_engine sth_engine;
typedef struct sth_document sth_document;

typedef int (*sth_run_fn)(sth_engine* engine, const char* const* arguments, size_t count, void* context);
typedef int (*sth_document_fn)(sth_engine* engine, const char* document_path, void* context);

typedef struct sth_host_api {
    int version;

    /* Sets the JSON value at a '/'-separated key path ("Commands/export/commands/document").
     * STH_MISSING (nothing set) when a dictionary on the way is missing; STH_INVALID for bad JSON. */
    int (*table_set)(const char* key_path, const char* json);
    /* The value at a key path as JSON text (free with free_text), NULL when absent. */
    char* (*table_get)(const char* key_path);

    /* Registers the implementation of a class named in the table; a later registration replaces it. */
    int (*register_command)(const char* class_name, sth_run_fn run, void* context);
    int (*register_document_command)(const char* class_name, sth_document_fn process, void* context);

    /* The value of an option of the command line, NULL when not given ("YES" for a bare boolean). */
    const char* (*option)(sth_engine* engine, const char* name);
    /* An option naming a file, made absolute against the working directory; when it is not given,
     * the working directory if defaulting_to_working_directory, else NULL. Free with free_text. */
    char* (*url_option)(sth_engine* engine, const char* name, int defaulting_to_working_directory);
    /* Writes text to standard output. */
    void (*output)(sth_engine* engine, const char* text);
    /* Reports an error on standard error: the message, then the domain, code and underlying error. */
    void (*output_error)(sth_engine* engine, const char* domain, long code, const char* underlying,
                         const char* message);

    /* Reads a document (an archive or a folder); NULL with *error set (free with free_text) on failure. */
    sth_document* (*document_open)(sth_engine* engine, const char* path, char** error);
    /* The document writer: writes the document as an archive at path in this host's format, stored
     * without compression when the command line says --no-deflate. Non-zero with *error on failure. */
    int (*document_write)(sth_engine* engine, sth_document* document, const char* path, char** error);
    void (*document_close)(sth_document* document);
    /* The format information a new document gets from this host, as a JSON object (free with free_text);
     * NULL when it has none. */
    char* (*metadata_for_new_file)(void);

    void (*free_text)(char* text);

    /* Added in version 2. */
    /* Reads a document as far as it can: a document that is readable only in part (a page listed in
     * "document.json" without its entry) comes back without the missing parts, with *corrupted set to
     * non-zero and *error saying what is missing. NULL with *error set when nothing is readable. */
    sth_document* (*document_read)(sth_engine* engine, const char* path, int* corrupted, char** error);
} sth_host_api;

/* Exported by the host program. */
const sth_host_api* sketchtool_host_api(void);

/* The host's interface when this process is the sketchtool stand-in, NULL in any other program. */
static inline const sth_host_api* sth_find_host(void) {
    typedef const sth_host_api* (*lookup_fn)(void);
    lookup_fn lookup = (lookup_fn)dlsym(RTLD_DEFAULT, STH_HOST_API_SYMBOL);
    const sth_host_api* api = lookup ? lookup() : NULL;
    return api && api->version == STH_API_VERSION ? api : NULL;
}

#ifdef __cplusplus
}
#endif

#endif
