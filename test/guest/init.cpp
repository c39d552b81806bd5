// First process of the test guest, linked statically into its initramfs.
// It loads the virtio and 9p modules packed beside it, makes the host's
// root (shared read-only) the guest's root, puts the writable build share
// over its own path in it, mounts the usual kernel file systems and memory
// folders, runs the job loop, and powers the guest off when the loop ends
// or anything before it fails.
//
// Settings come from the kernel command line, which hands unknown NAME=VALUE
// words to init as environment variables:
//   GUEST_BUILD   folder of the writable share "build", mounted at the same path
//   GUEST_TMPFS   folders (':' between them) that get a memory file system
//   GUEST_RUN     script run with bash once everything is mounted; it sees
//                 the other variables too (the job loop reads GUEST_JOBS)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char SHARE_OPTIONS[] = "trans=virtio,version=9p2000.L,msize=262144";
// Nothing changes the host's root while the guest reads it: its pages may be kept.
const char ROOT_OPTIONS[] = "trans=virtio,version=9p2000.L,msize=262144,cache=loose";

[[noreturn]] void power_off()
{
    sync();
    reboot(RB_POWER_OFF);
    for (;;) pause();
}

[[noreturn]] void fail(const char* what, const char* target)
{
    std::fprintf(stderr, "guest init: %s %s: %s\n", what, target, std::strerror(errno));
    power_off();
}

int is_module(const dirent* entry)
{
    size_t length = std::strlen(entry->d_name);
    return length > 3 && std::strcmp(entry->d_name + length - 3, ".ko") == 0;
}

void load_module(const char* name)
{
    char path[300];
    std::snprintf(path, sizeof path, "/modules/%s", name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path);
    // A module the kernel has built in is already there.
    if (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST) fail("cannot load", path);
    close(fd);
}

void mount_or_fail(const char* source, const char* target, const char* type, unsigned long flags,
                   const char* options)
{
    mkdir(target, 0755);
    if (mount(source, target, type, flags, options) != 0) fail("cannot mount", target);
}

// mkdir -p: the path exists on the read-only root unless it lies in one of
// the guest's memory folders.
void make_folders(const char* path)
{
    char partial[1024];
    std::snprintf(partial, sizeof partial, "%s", path);
    for (char* slash = std::strchr(partial + 1, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        mkdir(partial, 0755);
        *slash = '/';
    }
    mkdir(partial, 0755);
}

void mount_tmpfs_list(const char* list)
{
    char paths[1024];
    std::snprintf(paths, sizeof paths, "%s", list);
    for (char* path = std::strtok(paths, ":"); path; path = std::strtok(nullptr, ":")) {
        make_folders(path);
        mount_or_fail("tmpfs", path, "tmpfs", 0, "size=3g");
    }
}

void console_to_stdio()
{
    int fd = open("/dev/console", O_RDWR);
    if (fd < 0) return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
}

}  // namespace

int main()
{
    mount_or_fail("devtmpfs", "/dev", "devtmpfs", 0, "");
    console_to_stdio();
    const char* build = std::getenv("GUEST_BUILD");
    const char* run = std::getenv("GUEST_RUN");
    if (!build || !run) {
        std::fprintf(stderr, "guest init: GUEST_BUILD and GUEST_RUN must be on the kernel command line\n");
        power_off();
    }
    // The initramfs numbers the modules in the order they need each other.
    dirent** modules = nullptr;
    int count = scandir("/modules", &modules, is_module, alphasort);
    if (count <= 0) fail("no modules in", "/modules");
    for (int i = 0; i < count; ++i) load_module(modules[i]->d_name);

    mount_or_fail("hostroot", "/newroot", "9p", MS_RDONLY, ROOT_OPTIONS);
    if (chdir("/newroot") != 0) fail("cannot enter", "/newroot");
    if (mount(".", "/", nullptr, MS_MOVE, nullptr) != 0) fail("cannot move the root share to", "/");
    if (chroot(".") != 0 || chdir("/") != 0) fail("cannot change root to", "the root share");

    mount_or_fail("proc", "/proc", "proc", 0, "");
    mount_or_fail("sysfs", "/sys", "sysfs", 0, "");
    mount_or_fail("devtmpfs", "/dev", "devtmpfs", 0, "");
    // Shells find a process's open files here (as in "diff <(...) file").
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    mount_or_fail("tmpfs", "/dev/shm", "tmpfs", 0, "");
    mount_or_fail("devpts", "/dev/pts", "devpts", 0, "");
    mount_or_fail("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
    mount_or_fail("tmpfs", "/run", "tmpfs", 0, "");
    mount_or_fail("tmpfs", "/root", "tmpfs", 0, "size=3g");
    // After the memory folders, so that a build folder under /tmp is seen too.
    make_folders(build);
    if (mount("build", build, "9p", 0, SHARE_OPTIONS) != 0) fail("cannot mount the build share on", build);
    const char* tmpfs = std::getenv("GUEST_TMPFS");
    if (tmpfs) mount_tmpfs_list(tmpfs);

    setenv("HOME", "/root", 1);
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin", 1);
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/bash", "bash", run, static_cast<char*>(nullptr));
        fail("cannot run /bin/bash", run);
    }
    // As the first process it also collects every orphan until the loop ends.
    for (;;) {
        int status = 0;
        pid_t done = wait(&status);
        if (done == child || (done < 0 && errno == ECHILD)) break;
    }
    power_off();
}
