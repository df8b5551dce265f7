#!/usr/bin/env python3
"""The Debian archive that the guest's packages come from, asked directly whether it answers.

    reach_archive.py SUITE

The archives are the ones this machine's apt uses, as apt itself reads its sources (one-line or
deb822, in sources.list or sources.list.d), reached through apt's own proxy: the first one whose
dists/SUITE/Release answers is the archive, and the security archive is the first entry of a
"-security" suite, or beside the archive where there is none. Prints "ARCHIVE SECURITY".

Exit status 77, with the reason, when no archive answers at all (no network, no name service,
nothing listening); 1, with what each answered, when some answer but none carries the suite.
"""

import ssl
import subprocess
import sys
import urllib.error
import urllib.request

# Debian's own archive, where this machine's apt names none.
DEBIAN = "http://deb.debian.org/debian/"
TIMEOUT = 20


def apt_sources():
    """(uri, suite) of each binary entry, in apt's order."""
    listed = subprocess.run(
        ["apt-get", "indextargets", "--no-release-info", "--format",
         "$(TARGET_OF) $(REPO_URI) $(RELEASE)"],
        capture_output=True, text=True, check=False).stdout
    entries = []
    for line in listed.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == "deb" and tuple(fields[1:]) not in entries:
            entries.append(tuple(fields[1:]))
    return entries


def apt_proxies():
    """The proxies that apt's configuration sets, by scheme."""
    dump = subprocess.run(["apt-config", "dump"], capture_output=True, text=True,
                          check=False).stdout
    proxies = {}
    for line in dump.splitlines():
        for scheme in ("http", "https"):
            prefix = f"Acquire::{scheme}::Proxy "
            if line.startswith(prefix):
                value = line[len(prefix):].strip().rstrip(";").strip('"')
                if "://" in value:
                    proxies[scheme] = value
    return proxies


def ask(opener, archive, suite):
    """None when the release file answers, else (out of reach, what happened)."""
    url = f"{archive.rstrip('/')}/dists/{suite}/Release"
    try:
        with opener.open(url, timeout=TIMEOUT) as answer:
            answer.read(1)
        return None
    except urllib.error.HTTPError as error:
        return False, f"{url} answers {error.code} {error.reason}"
    except urllib.error.URLError as error:
        # A name that does not resolve or an address that does not answer is out of reach; a
        # certificate refused, or a scheme that urllib does not speak, is an answer of its own.
        reason = error.reason
        out_of_reach = isinstance(reason, OSError) and not isinstance(reason, ssl.SSLError)
        return out_of_reach, f"{url}: {reason}"
    except OSError as error:
        return True, f"{url}: {error}"


def main():
    suite = sys.argv[1]
    entries = apt_sources()
    archives = [uri for uri, release in entries if "-" not in release] or [DEBIAN]
    handlers = []
    proxies = apt_proxies()
    if proxies:
        handlers.append(urllib.request.ProxyHandler(proxies))
    opener = urllib.request.build_opener(*handlers)
    failures = []
    for archive in dict.fromkeys(archives):
        failure = ask(opener, archive, suite)
        if failure is None:
            security = next((uri for uri, release in entries if release.endswith("-security")),
                            None)
            if security is None:
                trimmed = archive.rstrip("/")
                security = trimmed + "-security/" if trimmed.endswith("/debian") else archive
            print(archive, security)
            return 0
        failures.append(failure)
    said = "; ".join(what for _, what in failures)
    if all(out_of_reach for out_of_reach, _ in failures):
        print(f"reach_archive.py: the archive cannot be reached from here: {said}",
              file=sys.stderr)
        return 77
    print(f"reach_archive.py: no archive that this machine's apt uses carries {suite}: {said}",
          file=sys.stderr)
    return 1

if __name__ == "__main__":
    sys.exit(main())
