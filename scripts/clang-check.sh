#!/usr/bin/env bash
# Parses every source of the tree with clang, without compiling, so that a construct GCC takes
# and clang rejects (clang builds the fuzz targets) fails CI at once. A tree configured for clang
# (LUMRA_CLANG_CHECK_DIR, default build-clang-check) gives the compile commands, so what is parsed
# is what a clang build would compile, with every target's clang-only settings. Each target is
# parsed as one unity source, its headers once: a name two of its files both define fails here
# too, whatever the batches of the build.
#
#   scripts/clang-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMRA_CLANG_CHECK_DIR:-build-clang-check}
jobs=${LUMRA_CLANG_CHECK_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLUMRA_SANITIZE=ON -DLUMRA_TESTS=ON -DLUMRA_BENCH=ON -DLUMRA_UNITY=ON \
  -DLUMRA_UNITY_BATCH_SIZE=0 >/dev/null
exec python3 - "$build/compile_commands.json" "$jobs" <<'EOF'
import concurrent.futures, json, shlex, subprocess, sys

commands = json.load(open(sys.argv[1]))
jobs = int(sys.argv[2])

def syntax_only(entry):
    words = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [words[0]], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c":
            out.append(word)
    # Warnings are the GCC build's business; only errors count here.
    return out + ["-fsyntax-only", "-w"]

def check(entry):
    run = subprocess.run(syntax_only(entry), cwd=entry["directory"], capture_output=True,
                         text=True)
    return entry["file"], run.returncode, run.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for source, status, errors in pool.map(check, commands):
        if status != 0:
            failed += 1
            print(f"clang rejects {source}:\n{errors}", file=sys.stderr)
print(f"clang parsed {len(commands) - failed} of {len(commands)} sources")
sys.exit(1 if failed else 0)
EOF
