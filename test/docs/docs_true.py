#!/usr/bin/env python3
"""The documentation as the code is: README.md, doc/*.md and the manual
pages (doc/*.1) checked against the source tree and the programs.

- Every repository path they name exists: relative links, and words that
  start with one of the repository's top folders (`link/link.h`,
  `test/user_peer/`); build outputs (build/...) and installed paths
  (/usr/...) are not the repository's.
- The Windows zip carries every doc/ page or file its README points to, and
  the pictures of the pages it carries (packaging/windows_docs.txt).
- Every VEXLOR_* environment variable the code reads (getenv, os.environ,
  a script's ${VEXLOR_...}, CMake's $ENV{...}) is documented: for users
  in the README's table or a manual page, for the tests in
  doc/development.md's test-only section.
- Every VEXLOR_* name they give is read from the environment by some code,
  or is a name of the code of another kind (a #define of the C interface,
  a CMake setting).
- The examples that run against the simulator ("$ " lines whose program
  is vexlor-sim, or vexlor-rtl when given, in a manual page's .EX block or
  a page's fenced block) are run, and what they print is compared with
  what the page shows: "..." stands for any text, a shown "^C" is an
  interrupt sent to the waiting program, and "$ echo $?" shows the status
  of the command before it.

    docs_true.py SOURCE_DIR VEXLOR_SIM [VEXLOR_RTL]
"""

import glob
import os
import re
import signal
import subprocess
import sys
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def tracked_files(root):
    """The repository's files, relative to root: git's list (with the new
    files not yet added) where there is one, else every file outside the
    build folders."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
                                capture_output=True, text=True, check=True)
        files = [line for line in listed.stdout.splitlines() if line]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in (".git", "build")]
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return files


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
        return f.read()


def roff_text(text):
    """A manual page's source as the reader sees its words."""
    text = re.sub(r"\\f[BIRPC]|\\f\(..|\\&|\\c", "", text)
    return (text.replace("\\-", "-").replace("\\(aq", "'").replace("\\(lq", '"').replace("\\(rq", '"')
            .replace("\\(ha", "^").replace("\\e", "\\").replace("\\ ", " "))


def documents(root, files):
    names = ["README.md"] + sorted(f for f in files if re.fullmatch(r"doc/[^/]+\.(md|1)", f))
    return [(name, roff_text(read(root, name)) if name.endswith(".1") else read(root, name)) for name in names]


# ---- paths ----------------------------------------------------------------

def path_exists(path, files, folders):
    path = path.rstrip("/")
    if any(c in path for c in "*?["):
        pattern = re.compile(glob.translate(path) if hasattr(glob, "translate") else
                             re.escape(path).replace(r"\*", "[^/]*").replace(r"\?", "[^/]"))
        return any(pattern.fullmatch(f) for f in files) or any(pattern.fullmatch(d) for d in folders)
    return path in files or path in folders


def check_paths(docs, files):
    folders = set()
    for f in files:
        parts = f.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    tops = sorted({f.split("/")[0] for f in files if "/" in f and not f.startswith(".")})
    # A word that starts with a top folder, not inside another path or a
    # variable ($PWD/build/..., ~/vexlor/..., /usr/share/...).
    word = re.compile(r"(?<![\w./~$}-])((?:%s)/[\w.*/+-]*)" % "|".join(map(re.escape, tops)))
    link = re.compile(r"\]\(([^)\s]+)\)")
    for name, text in docs:
        named = set()
        for match in word.finditer(text):
            named.add(match.group(1).rstrip(".,:;"))
        if name.endswith(".md"):
            for match in link.finditer(text):
                target = match.group(1).split("#")[0]
                if not target or re.match(r"[a-z]+:", target):
                    continue
                named.add(os.path.normpath(os.path.join(os.path.dirname(name), target)))
        for path in sorted(named):
            if not path_exists(path, files, folders):
                fail("%s names %s, which is not in the repository" % (name, path))


# ---- the Windows zip's pages ---------------------------------------------

ZIP_DOCS = "packaging/windows_docs.txt"


def check_zip_docs(root, docs, files):
    """The zip carries the pages its README (README.md as text) points to,
    and the pictures those pages show: every doc/ path or link of the
    README, and every picture of a page the zip carries, is in its list."""
    if ZIP_DOCS not in files:
        return
    listed = [line.strip() for line in read(root, ZIP_DOCS).splitlines()
              if line.strip() and not line.startswith("#")]
    for path in listed:
        if path not in files:
            fail("%s lists %s, which is not in the repository" % (ZIP_DOCS, path))
    text = dict(docs)
    named = {("README.md", path.rstrip(".,:;"))
             for path in re.findall(r"(?<![\w./~$}-])(doc/[\w.*/+-]*)", text["README.md"])}
    named |= {("README.md", os.path.normpath(target.split("#")[0]))
              for target in re.findall(r"\]\(([^)\s]+)\)", text["README.md"])
              if target.startswith("doc/")}
    for page in listed:
        if page.endswith(".md") and page in text:
            named |= {(page, os.path.normpath(os.path.join("doc", target)))
                      for target in re.findall(r"!\[[^\]]*\]\(([^)\s#]+)\)", text[page])}
    for name, path in sorted(named):
        folder = path.rstrip("/") + "/"
        if path not in listed and not any(entry.startswith(folder) for entry in listed):
            fail("%s points to %s, which the Windows zip lacks: add it to %s" % (name, path, ZIP_DOCS))


# ---- environment variables ------------------------------------------------

NAME = r"VEXLOR_[A-Z0-9_]*[A-Z0-9]"


def environment_reads(root, files):
    """Each VEXLOR_* name the code reads from the environment, with the
    files that read it."""
    reads = {}
    code = [f for f in files if re.search(r"\.(c|cpp|h|py|sh|cmake)$|CMakeLists\.txt$", f)
            and not f.startswith("doc/")]
    patterns = [
        re.compile(r"getenv\(\s*\"(%s)\"" % NAME),
        re.compile(r"environ(?:\.get\(|\[)\s*[\"'](%s)[\"']" % NAME),
        re.compile(r"\$ENV\{(%s)\}" % NAME),
    ]
    shell = re.compile(r"\$\{?(%s)\b(?!=)" % NAME)
    prefixed = re.compile(r"\"(VEXLOR_[A-Z0-9_]*_)%s\"")
    key = re.compile(r"\(\s*\w+\s*,\s*\"([A-Z][A-Z0-9_]*)\"\s*\)")
    for f in code:
        text = read(root, f)
        found = set()
        for p in patterns:
            found.update(p.findall(text))
        if f.endswith(".sh"):
            found.update(shell.findall(text))
        # A name put together from a prefix and a key ("VEXLOR_SIM_%s"):
        # the keys this file looks up.
        for prefix in prefixed.findall(text):
            found.update(prefix + k for k in key.findall(text))
        for n in found:
            reads.setdefault(n, []).append(f)
    return reads


def code_names(root, files):
    """VEXLOR_* names of the code that are no environment variables: the C
    interface's #defines, CMake's settings and variables."""
    names = set()
    for f in files:
        if re.search(r"\.(c|cpp|h)$", f):
            names.update(re.findall(r"#define\s+(%s)\b" % NAME, read(root, f)))
        elif re.search(r"\.cmake$|CMakeLists\.txt$|CMakePresets\.json$", f):
            text = read(root, f)
            names.update(re.findall(r"\$\{(%s)\}" % NAME, text))
            names.update(re.findall(r"(?:option|set|if|elseif|DEFINED|NOT)\s*\(?\s*(%s)\b" % NAME, text))
            names.update(re.findall(r"\"(%s)\"\s*:" % NAME, text))
    return names


def section(text, start, end=r"\n## "):
    """The text from the heading `start` to the next heading of its level."""
    match = re.search(start, text)
    if not match:
        return ""
    rest = text[match.end():]
    stop = re.search(end, rest)
    return rest[:stop.start()] if stop else rest


def check_variables(root, files, docs):
    reads = environment_reads(root, files)
    others = code_names(root, files)
    texts = dict(docs)
    readme_table = section(texts["README.md"], r"\n## Environment variables\n")
    test_only = section(texts.get("doc/development.md", ""), r"\n## Test-only variables\n")
    manuals = "".join(section(t, r"\n\.SH ENVIRONMENT\n", r"\n\.SH ") for n, t in docs if n.endswith(".1"))
    documented = set(re.findall(NAME, readme_table + test_only + manuals))
    for n in sorted(reads):
        if all(f.startswith("test/") for f in reads[n]):
            if n not in re.findall(NAME, test_only):
                fail("%s reads %s, which doc/development.md's test-only variables do not describe"
                     % (reads[n][0], n))
        elif n not in documented:
            fail("%s reads %s, which neither the README's table of variables, a manual page's ENVIRONMENT "
                 "nor doc/development.md's test-only variables describe" % (reads[n][0], n))
    for name, text in docs:
        for n in sorted(set(re.findall(r"(%s)(?![A-Za-z0-9_])" % NAME, text))):
            if n not in reads and n not in others:
                fail("%s names %s, which no code reads from the environment and no code defines" % (name, n))


# ---- the examples ----------------------------------------------------------

def examples(name, text):
    """Each example block (a manual page's .EX, a page's fenced block): a
    list of (command, expected lines)."""
    blocks = []
    fence = r"^\.EX\n(.*?)^\.EE" if name.endswith(".1") else r"^ *```[a-z]*\n(.*?)^ *```"
    for block in re.findall(fence, text, re.S | re.M):
        commands = []
        for line in block.splitlines():
            if line.startswith("$ "):
                commands.append((line[2:], []))
            elif commands:
                commands[-1][1].append(line)
        if commands:
            blocks.append(commands)
    return blocks


def expected_pattern(lines):
    text = " ".join(" ".join(lines).split())
    parts = re.split(r"\.{2,}", text)
    return re.compile(".*?".join(re.escape(p) for p in parts), re.S)


def run_example(name, command, expected, programs, work):
    """Runs one command line of an example; its status, or None when it
    could not be compared."""
    words = command.split()
    settings = {}
    while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=.*", words[0]):
        key, value = words.pop(0).split("=", 1)
        settings[key] = value
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VEXLOR_")}
    environment.update(settings)
    interrupt = bool(expected) and expected[0].startswith("^C")
    shown = [expected[0][2:]] + expected[1:] if interrupt else expected
    pattern = expected_pattern(shown)
    # A waiting program gets its interrupt once it waits; on a slow
    # machine it may not have come so far, so it is tried again later.
    for delay in ([1, 3, 8] if interrupt else [None]):
        child = subprocess.Popen([programs[words[0]]] + words[1:], cwd=work, env=environment,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if interrupt:
                try:
                    child.wait(delay)
                except subprocess.TimeoutExpired:
                    child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            fail("%s: the example `%s` did not end within 60 s" % (name, command))
            return None
        # On a terminal the lines come in the order they were written; to
        # pipes the standard output comes whole at the end.
        output = out + err
        if any(pattern.fullmatch(" ".join(text.split())) for text in (out + err, err + out)):
            return child.returncode
        if not interrupt or child.returncode != -signal.SIGINT or output.strip():
            break
    fail("%s: the example `%s` prints\n    %s\nwhere the page shows\n    %s"
         % (name, command, output.strip().replace("\n", "\n    "), "\n    ".join(expected)))
    return None


def check_examples(docs, programs):
    ran = 0
    for name, text in docs:
        for block in examples(name, text):
            with tempfile.TemporaryDirectory() as work:
                status = None
                for command, expected in block:
                    if command.strip() == "echo $?":
                        if status is not None and expected != [str(status)]:
                            fail("%s: the example before `echo $?` ends with %s, the page shows %s"
                                 % (name, status, " ".join(expected)))
                        continue
                    words = [w for w in command.split() if not re.fullmatch(r"[A-Z_][A-Z0-9_]*=.*", w)]
                    if not words or words[0] not in programs:
                        status = None  # a real port, a viewer: not run here
                        continue
                    status = run_example(name, command, expected, programs, work)
                    ran += 1
    if ran == 0:
        fail("no example ran against the simulator: has the pattern changed?")
    return ran


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    root = sys.argv[1]
    programs = {"vexlor-sim": os.path.abspath(sys.argv[2])}
    if len(sys.argv) == 4:
        programs["vexlor-rtl"] = os.path.abspath(sys.argv[3])
    files = tracked_files(root)
    docs = documents(root, files)
    check_paths(docs, files)
    check_zip_docs(root, docs, files)
    check_variables(root, files, docs)
    ran = check_examples(docs, programs)
    print("%d documents, %d example commands run, %d failures" % (len(docs), ran, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
