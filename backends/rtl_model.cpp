/*
 * Turns a path into a usable peer model table, or into a one-line reason for refusing it. The load
 * first reads the ELF header through plain file calls, since dlopen would already run the
 * library's constructors, and then opens the library, asks its entry function for the table and
 * compares interface, version and machine. A refusal after dlopen closes the handle again, so the
 * caller owns a handle only after success and gives it back through the unload.
 */
#include "backends/rtl_model.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

static const char* const REBUILD = "build it again with vexlor-peer-build";

#if defined(__LP64__)
static const unsigned char OWN_CLASS = ELFCLASS64;
#else
static const unsigned char OWN_CLASS = ELFCLASS32;
#endif

// The file's first bytes, before anything in it runs: a model is a shared
// object of this machine's kind. 0: it is; else the line is written.
static bool check_header(const char* path, char* error, int size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(error, static_cast<size_t>(size), "cannot open the peer model %.200s: %s (build it with "
                 "vexlor-peer-build --top TOP -o %.200s SOURCES...)", path, strerror(errno), path);
        return false;
    }
    Elf64_Ehdr header;  // the fields read are at the same places in either class
    // An ELF32 header is 52 bytes and an ELF64 one 64, so a short file can leave the tail unread;
    // zeroing keeps that tail defined.
    memset(&header, 0, sizeof header);
    ssize_t got = read(fd, &header, sizeof header);
    close(fd);
    // The signed cast lets a failed read, -1, count as too short, just as an empty file does.
    if (got < static_cast<ssize_t>(sizeof(Elf32_Ehdr)) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_type != ET_DYN) {
        snprintf(error, static_cast<size_t>(size), "%.200s is not a peer model (make one with vexlor-peer-build "
                 "--top TOP -o %.200s SOURCES...)", path, path);
        return false;
    }
    Elf64_Ehdr own;
    memset(&own, 0, sizeof own);
#if defined(__x86_64__)
    own.e_machine = EM_X86_64;
#elif defined(__aarch64__)
    own.e_machine = EM_AARCH64;
#elif defined(__i386__)
    own.e_machine = EM_386;
#else
    // On other processors this comparison always passes; the class check here and the table's
    // machine text still apply.
    own.e_machine = header.e_machine;
#endif
    if (header.e_ident[EI_CLASS] != OWN_CLASS || header.e_machine != own.e_machine) {
        snprintf(error, static_cast<size_t>(size), "the peer model %.200s was built for another machine: %s",
                 path, REBUILD);
        return false;
    }
    return true;
}

bool rtl_model_load(const char* path, RtlModelFile* file, char* error, int size)
{
    // Cleared before the first check, so unloading after a failed load does nothing.
    memset(file, 0, sizeof *file);
    if (!check_header(path, error, size)) return false;
    // A name without a folder is the file in the current one, never one
    // the loader would look for along its own search path.
    char local[PATH_MAX_TEXT];
    // "peer.so" becomes "./peer.so", while "models/peer.so" stays as it is. snprintf returns the
    // length it wanted, so a result of 4096 or more means the name was cut.
    int length = snprintf(local, sizeof local, "%s%s", strchr(path, '/') != nullptr ? "" : "./", path);
    if (length < 0 || length >= static_cast<int>(sizeof local)) {
        snprintf(error, static_cast<size_t>(size), "the peer model's name is too long: %.200s...", path);
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the model's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(local, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        snprintf(error, static_cast<size_t>(size), "cannot load the peer model %.200s: %.200s (%s)", path,
                 reason != nullptr ? reason : "unknown reason", REBUILD);
        return false;
    }
    PeerModelEntry entry = reinterpret_cast<PeerModelEntry>(dlsym(handle, PEER_MODEL_ENTRY));
    const PeerModel* model = entry != nullptr ? entry() : nullptr;
    if (model == nullptr) {
        dlclose(handle);
        snprintf(error, static_cast<size_t>(size), "%.200s is not a peer model (make one with vexlor-peer-build "
                 "--top TOP -o %.200s SOURCES...)", path, path);
        return false;
    }
    if (model->abi != PEER_MODEL_ABI ||
        strncmp(model->vexlor_version, PEER_MODEL_VEXLOR_VERSION, PEER_MODEL_TEXT_SIZE) != 0) {
        // One byte longer than the field, so text that fills it with no terminator still ends.
        char built_by[PEER_MODEL_TEXT_SIZE + 1];
        memcpy(built_by, model->vexlor_version, PEER_MODEL_TEXT_SIZE);
        built_by[PEER_MODEL_TEXT_SIZE] = '\0';
        dlclose(handle);
        snprintf(error, static_cast<size_t>(size), "the peer model %.200s was built by another version of Vexlor "
                 "(%.48s, model interface %u; this is %s, interface %d): %s", path, built_by, model->abi,
                 PEER_MODEL_VEXLOR_VERSION, PEER_MODEL_ABI, REBUILD);
        return false;
    }
    if (strncmp(model->machine, PEER_MODEL_MACHINE, PEER_MODEL_TEXT_SIZE) != 0) {
        dlclose(handle);
        snprintf(error, static_cast<size_t>(size), "the peer model %.200s was built for another machine: %s", path,
                 REBUILD);
        return false;
    }
    // Set only once every check has passed; the table stays valid while this handle is open.
    file->handle = handle;
    file->model = model;
    return true;
}

// Clearing both fields makes a second call harmless.
void rtl_model_unload(RtlModelFile* file)
{
    if (file->handle != nullptr) dlclose(file->handle);
    file->handle = nullptr;
    file->model = nullptr;
}
