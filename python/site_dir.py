"""Where this Python imports packages from under a prefix, relative to it:
lib/python3/dist-packages where it reads that (Debian's /usr), else the
first site-packages or dist-packages folder on its path under the prefix;
nothing when it reads none there.

    python3 site_dir.py /usr/local
"""

import os
import sys


def site_dir(prefix):
    prefix = os.path.realpath(prefix)
    found = []
    for entry in sys.path:
        if not entry or os.path.basename(entry) not in ("site-packages", "dist-packages"):
            continue
        relative = os.path.relpath(os.path.realpath(entry), prefix)
        # /usr/local/lib/... is /usr/local's, not /usr's.
        if relative.startswith("lib") and os.sep + ".." not in os.sep + relative:
            found.append(relative)
    if os.path.join("lib", "python3", "dist-packages") in found:
        return os.path.join("lib", "python3", "dist-packages")
    return found[0] if found else ""


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
