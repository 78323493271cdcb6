#!/bin/sh
# Installs one GPU method into the per-user data folder.
#
#   install.sh -Method <id> -Dest <data folder> -BundleUrl <https URL> -BundleSha256 <hex>
#
# Reports on standard output, one JSON object per line:
#   {"event":"progress","progress":N,"step":"start|python|bundle|venv|packages|weights"}
#   {"event":"done"}                      the method is installed
#   {"error":"...","event":"error"}       it is not; the text says why
# Everything else (pip's chatter included) goes to standard error.
#
# The bundle is a zip archive with adapter.py and requirements.lock (pinned
# requirements, each with its --hash) at its top. A method whose models come
# from the model hub lists huggingface_hub among its requirements.
#
# What it leaves in the data folder:
#   r/<id>/   the method's code (the verified bundle), with adapter.py
#   v/<id>/   the method's Python environment, with bin/python
#   m/hf/     model weights in the model hub's cache layout
#   c/        scratch space while it runs (c/install-<id>.*, held while in use)
#   install-<id>.log   the last lines its tools wrote to standard error
# The two markers appear only at the very end, so a method counts as installed
# only when every step has succeeded; a failed or stopped run leaves an earlier
# installation of the method as it was.
#
# Safety: downloads only over https (redirects included); the bundle's SHA-256 is
# checked before anything in it is opened; archive members may not be absolute,
# hold "..", backslashes or links, and land only inside the scratch folder;
# packages are installed from the bundle's hash-pinned requirements, each a name
# pinned to one version on an https index, as wheels only (no package code runs
# while they are installed), without pip's cache, and none may bring a start-up
# file (.pth) that the environment's Python would run; weights come from pinned
# revisions, and every path is checked again where the script uses it.

set -u
LC_ALL=C
export LC_ALL

here=$(dirname -- "$0")
work=

# ---- reporting -------------------------------------------------------------

json_text() {
    # Valid UTF-8 without control characters, with '\' and '"' escaped.
    printf '%s' "$1" | tr '\n\r\t' '   ' | tr -d '\000-\037\177' |
        { iconv -f UTF-8 -t UTF-8 -c 2>/dev/null || cat; } |
        sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'
}

progress() {
    printf '{"event":"progress","progress":%s,"step":"%s"}\n' "$2" "$1"
}

fail() {
    printf '{"error":"%s","event":"error"}\n' "$(json_text "$1")"
    exit 1
}

log=
cleanup() {
    if [ -n "$work" ] && [ -d "$work" ]; then
        rm -rf -- "$work"
    fi
    # The log keeps the last lines only.
    if [ -n "$log" ] && [ -f "$log" ]; then
        tail -n 200 -- "$log" >"$log.part" 2>/dev/null && mv -f -- "$log.part" "$log"
    fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# ---- arguments -------------------------------------------------------------

method='' dest='' url='' sha=''
while [ $# -gt 0 ]; do
    case $1 in
        -Method | -Dest | -BundleUrl | -BundleSha256)
            [ $# -ge 2 ] || fail "the installer was started without a value for $1"
            case $1 in
                -Method) method=$2 ;;
                -Dest) dest=$2 ;;
                -BundleUrl) url=$2 ;;
                -BundleSha256) sha=$2 ;;
            esac
            shift 2
            ;;
        *) fail "the installer was started with an unknown argument: $1" ;;
    esac
done

[ -n "$method" ] || fail "the installer was started without -Method"
[ -n "$dest" ] || fail "the installer was started without -Dest"
[ -n "$url" ] || fail "the installer was started without -BundleUrl"
[ -n "$sha" ] || fail "the installer was started without -BundleSha256"

case $method in
    [a-z]*) ;;
    *) fail "invalid method id" ;;
esac
case $method in
    *[!a-z0-9]*) fail "invalid method id" ;;
esac
[ ${#method} -ge 2 ] && [ ${#method} -le 32 ] || fail "invalid method id"

case $dest in
    /*) ;;
    *) fail "the data folder must be an absolute path" ;;
esac
case $dest in
    *'
'*) fail "the data folder must be an absolute path" ;;
esac

case $url in
    https://?*) ;;
    *) fail "the bundle must be downloaded over https" ;;
esac
case $url in
    *[!!-~]*) fail "the bundle URL holds characters that are not allowed" ;;
    *'"'* | *'\'*) fail "the bundle URL holds characters that are not allowed" ;;
esac

[ ${#sha} -eq 64 ] || fail "the bundle checksum must be 64 lower-case hexadecimal digits"
case $sha in
    *[!0-9a-f]*) fail "the bundle checksum must be 64 lower-case hexadecimal digits" ;;
esac

progress start 0

# ---- python ----------------------------------------------------------------

progress python 5
python=$(command -v python3 2>/dev/null) || python=''
[ -n "$python" ] || fail "Python 3 is needed (on Debian: apt install python3 python3-venv)"
# Checked once; afterwards the interpreter itself runs, not a launcher in front of it.
python=$("$python" - 2>/dev/null <<'PY'
import sys
if sys.version_info < (3, 9):
    sys.exit(1)
import ensurepip, hashlib, ssl, urllib.request, venv, zipfile  # noqa: F401
print(sys.executable)
PY
) && [ -n "$python" ] ||
    fail "Python 3.9 or newer with the venv module is needed (on Debian: apt install python3-venv)"

# The helper: downloads, archive extraction and lock reading, each checked.
helper() {
    "$python" - "$@" <<'PY'
import hashlib, json, os, re, shutil, stat, sys, urllib.error, urllib.request, zipfile

NAME_PART = re.compile(r"[A-Za-z0-9._-]+\Z")
URL = re.compile(r"https://[!#-\[\]-~]+\Z")


def die(text):
    print(text, file=sys.stderr)
    sys.exit(2)


def name_part(text):
    return bool(NAME_PART.match(text)) and text not in (".", "..")


class HttpsOnly(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if not newurl.startswith("https://"):
            raise urllib.error.URLError("redirected away from https")
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def download(url, out, sha256=None):
    if not url.startswith("https://"):
        die("not an https URL")
    opener = urllib.request.build_opener(HttpsOnly)
    digest = hashlib.sha256()
    try:
        with opener.open(url, timeout=60) as response, open(out, "xb") as f:
            while True:
                block = response.read(1 << 20)
                if not block:
                    break
                digest.update(block)
                f.write(block)
    except (OSError, urllib.error.URLError) as e:
        die(str(getattr(e, "reason", e)))
    if sha256 is not None and digest.hexdigest() != sha256:
        os.unlink(out)
        die("checksum mismatch")


def extract(archive, root):
    # Every member is checked before the first one is written.
    limit = 8 << 30
    with zipfile.ZipFile(archive) as z:
        members = z.infolist()
        total = 0
        for m in members:
            name = m.filename
            parts = name.rstrip("/").split("/")
            kind = (m.external_attr >> 16) & 0o170000
            if (not name or name.startswith("/") or "\\" in name or ":" in name
                    or any(p in ("", ".", "..") for p in parts)):
                die("unsafe member name: " + name)
            if kind == stat.S_IFLNK:
                die("the archive holds a link: " + name)
            total += m.file_size
            if total > limit:
                die("the archive is too large when unpacked")
        base = os.path.realpath(root)
        for m in members:
            target = os.path.realpath(os.path.join(base, m.filename))
            if os.path.commonpath([base, target]) != base:
                die("unsafe member name: " + m.filename)
            if m.is_dir():
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with z.open(m) as src, open(target, "xb") as dst:
                shutil.copyfileobj(src, dst, 1 << 20)


# A requirement is a name (with extras) pinned to one version, found on an
# index: a direct URL ("name @ https://...") would hand pip a file of any kind,
# a source package among them, whatever its environment marker says.
PIN = re.compile(r"[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?(?:\[[A-Za-z0-9._, -]*\])?"
                 r"\s*==\s*[A-Za-z0-9.!+_-]+\Z")
HASH = re.compile(r"--hash=sha256:[0-9a-f]{64}\Z")
MARKER = re.compile(r"[A-Za-z0-9_.<>=!~'\" ()-]*\Z")


def requirements(path):
    # Only pinned, hashed requirements and https package indexes.
    allowed = ("--index-url", "--extra-index-url", "--find-links")
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    for line in text.splitlines():
        line = line.split(" #", 1)[0].strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("-"):
            option, _, value = line.replace("=", " ", 1).partition(" ")
            if option not in allowed or not value.strip().startswith("https://"):
                die("requirements option not allowed: " + line)
            continue
        words = line.split()
        hashes = [w for w in words if w.startswith("-")]
        spec, _, marker = " ".join(w for w in words if not w.startswith("-")).partition(";")
        if (not hashes or not all(HASH.match(h) for h in hashes) or not PIN.match(spec.strip())
                or not MARKER.match(marker)):
            die("requirement not pinned with a hash: " + line)


def models(lock_path, method):
    # One line per model file of the method: "repo<TAB>id<TAB>revision" or
    # "file<TAB>path<TAB>url<TAB>sha256".
    with open(lock_path, encoding="utf-8") as f:
        lock = json.load(f)
    files = lock.get("files") if isinstance(lock, dict) else None
    for entry in files if isinstance(files, list) else []:
        if not isinstance(entry, dict):
            continue
        methods = entry.get("methods")
        if not isinstance(methods, list) or method not in methods:
            continue
        repo, dest = entry.get("repo"), entry.get("dest")
        if isinstance(repo, str):
            org, _, name = repo.partition("/")
            if not (name_part(org) and name_part(name)):
                die("models.lock.json names a bad repository: " + repo)
            revision = entry.get("revision")
            if not (isinstance(revision, str) and re.fullmatch(r"[0-9a-f]{40}", revision)):
                die("models.lock.json does not pin a revision of " + repo)
            print("repo\t%s\t%s" % (repo, revision))
        elif isinstance(dest, str):
            if not all(name_part(p) for p in dest.split("/")):
                die("models.lock.json names a bad path: " + dest)
            url, sha = entry.get("url"), entry.get("sha256")
            # One line per file: a URL with white space or a control character
            # could end its line and begin another.
            if not (isinstance(url, str) and URL.match(url)
                    and isinstance(sha, str) and re.fullmatch(r"[0-9a-f]{64}", sha)):
                die("models.lock.json has no https URL and checksum for " + dest)
            print("file\t%s\t%s\t%s" % (dest, url, sha))


command, args = sys.argv[1], sys.argv[2:]
if command == "download":
    download(*args)
elif command == "extract":
    extract(*args)
elif command == "requirements":
    requirements(*args)
elif command == "models":
    models(*args)
else:
    die("unknown helper command")
PY
}

# The helper's last line of standard error, as the reason of a failure.
reason() {
    tail -n 1 "$work/helper.err" 2>/dev/null
}

# ---- bundle ----------------------------------------------------------------

progress bundle 10
mkdir -p -- "$dest/r" "$dest/v" "$dest/m/hf" "$dest/c" ||
    fail "could not create the data folder $dest"
# Scratch space only in a folder of our own: a link would lead elsewhere (the
# program moves one aside before it starts this script).
[ -d "$dest/c" ] && [ ! -L "$dest/c" ] || fail "the scratch folder $dest/c is a link or no folder"
# From here on, what the installer's tools say goes to its log in the data folder
# (the program reads only standard output); failures name it.
if command exec 2>"$dest/install-$method.log"; then
    log="$dest/install-$method.log"
fi
# The program removes scratch folders that stopped runs left, but only those
# that nobody holds: this run holds its own for as long as it (or anything it
# started) lives.
work=$(mktemp -d "$dest/c/install-$method.XXXXXX") || fail "could not create a scratch folder in $dest/c"
{ command exec 9>>"$work/.claim" && flock -n 9; } 2>/dev/null || fail "could not create a scratch folder in $dest/c"

helper download "$url" "$work/bundle.zip" 2>"$work/helper.err" ||
    fail "could not download the method's code: $(reason)"
actual=$(sha256sum -- "$work/bundle.zip" | cut -d ' ' -f 1)
[ "$actual" = "$sha" ] || fail "the downloaded code does not match its checksum"
mkdir -- "$work/code" || fail "could not create a scratch folder in $dest/c"
helper extract "$work/bundle.zip" "$work/code" 2>"$work/helper.err" ||
    fail "could not unpack the method's code: $(reason)"
rm -f -- "$work/bundle.zip"
[ -f "$work/code/adapter.py" ] && [ -f "$work/code/requirements.lock" ] ||
    fail "the method's code is incomplete"
helper requirements "$work/code/requirements.lock" 2>"$work/helper.err" ||
    fail "the method's package list is not safe to install: $(reason)"
progress bundle 20

# ---- environment and packages ----------------------------------------------

progress venv 30
"$python" -m venv -- "$work/venv" >&2 ||
    fail "could not create the Python environment (on Debian: apt install python3-venv)"

progress packages 40
# The start-up files (.pth) of the environment as venv made it: Python runs
# their import lines whenever it starts, so a package may bring none.
start_files() {
    find "$work/venv" -name '*.pth' \( -type f -o -type l \) -exec sha256sum -- {} + 2>/dev/null | sort
}
pth_before=$(start_files)
# No cache: pip's own would fill ~/.cache/pip, outside the data folder, where a
# removal never reaches.
PIP_CONFIG_FILE=/dev/null PIP_NO_INPUT=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1 \
    "$work/venv/bin/python" -m pip install --no-cache-dir --require-hashes --only-binary=:all: --no-deps \
    -r "$work/code/requirements.lock" >&2 ||
    fail "could not install the method's packages${log:+ (see $log)}"
[ "$(start_files)" = "$pth_before" ] ||
    fail "the method's packages hold a start-up file (.pth) that Python would run"
progress packages 70

# ---- weights ---------------------------------------------------------------

progress weights 75
# The model hub's address may be set by the user (a mirror), but only over https.
case ${HF_ENDPOINT:-https://huggingface.co} in
    https://?*) ;;
    *) fail "the model hub address (HF_ENDPOINT) must use https" ;;
esac
helper models "$here/models.lock.json" "$method" >"$work/models.txt" 2>"$work/helper.err" ||
    fail "could not read the model list: $(reason)"
# A relative path of name parts: what the removal will look for, and nothing
# that leaves m/.
model_path() {
    case $1 in '' | /* | */ | *//* | *[!A-Za-z0-9._/-]*) return 1 ;; esac
    case /$1/ in */./* | */../*) return 1 ;; esac
}
tab=$(printf '\t')
while IFS=$tab read -r kind name source sum; do
    # The helper checked the lock; the values used here are checked again as used.
    case $kind in
        repo)
            case $name in */*/* | /* | */) fail "could not read the model list: bad repository $name" ;; esac
            model_path "$name" && [ "${#source}" -eq 40 ] && [ -z "$sum" ] ||
                fail "could not read the model list: bad repository $name"
            case $source in *[!0-9a-f]*) fail "could not read the model list: bad repository $name" ;; esac
            ;;
        file)
            model_path "$name" && [ "${#sum}" -eq 64 ] ||
                fail "could not read the model list: bad model file $name"
            case $sum in *[!0-9a-f]*) fail "could not read the model list: bad model file $name" ;; esac
            case $source in
                https://?*) ;;
                *) fail "could not read the model list: bad model file $name" ;;
            esac
            case $source in *[!!-~]* | *'"'* | *'\'*) fail "could not read the model list: bad model file $name" ;; esac
            ;;
        *) fail "could not read the model list" ;;
    esac
    case $kind in
        repo)
            # In the layout the removal expects: m/hf/hub/models--<org>--<name>.
            HF_HOME="$dest/m/hf" HF_HUB_CACHE="$dest/m/hf/hub" HUGGINGFACE_HUB_CACHE="$dest/m/hf/hub" \
                HF_HUB_DISABLE_TELEMETRY=1 "$work/venv/bin/python" - "$name" "$source" >&2 <<'PY' ||
import sys
from huggingface_hub import snapshot_download
snapshot_download(repo_id=sys.argv[1], revision=sys.argv[2])
PY
                fail "could not download the model $name"
            ;;
        file)
            target="$dest/m/$name"
            mkdir -p -- "$(dirname -- "$target")" || fail "could not create a folder for $name"
            rm -f -- "$work/model.part"
            helper download "$source" "$work/model.part" "$sum" 2>"$work/helper.err" ||
                fail "could not download the model file $name: $(reason)"
            mv -f -- "$work/model.part" "$target" || fail "could not store the model file $name"
            ;;
    esac
done <"$work/models.txt"
progress weights 95

# ---- put in place ----------------------------------------------------------

# The environment first, the code (with the adapter marker) last; an earlier
# installation goes back when a move fails.
if [ -e "$dest/v/$method" ] || [ -L "$dest/v/$method" ]; then
    mv -- "$dest/v/$method" "$work/old-v" || fail "could not replace the earlier installation"
fi
if ! mv -- "$work/venv" "$dest/v/$method"; then
    [ -e "$work/old-v" ] && mv -- "$work/old-v" "$dest/v/$method"
    fail "could not put the Python environment in place"
fi
if [ -e "$dest/r/$method" ] || [ -L "$dest/r/$method" ]; then
    mv -- "$dest/r/$method" "$work/old-r" || fail "could not replace the earlier installation"
fi
if ! mv -- "$work/code" "$dest/r/$method"; then
    [ -e "$work/old-r" ] && mv -- "$work/old-r" "$dest/r/$method"
    fail "could not put the method's code in place"
fi

printf '{"event":"done"}\n'
exit 0
