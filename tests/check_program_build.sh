#!/usr/bin/env bash
# Fails when building a target (the program) would compile or link anything of
# a test program, a benchmark or a fuzz target: ./run.sh builds the program
# alone, and a new user waits for nothing else.
# Usage: check_program_build.sh <ninja> <build folder> <source folder> <target>
set -u
ninja=$1 build=$2 src=$3 target=$4
if ! commands=$("$ninja" -C "$build" -t commands "$target"); then
  echo "ninja cannot list the commands of $target"
  exit 1
fi
if [ -z "$commands" ]; then
  echo "ninja lists no command for $target"
  exit 1
fi
# Objects and programs are named relative to the build folder, sources by
# their full path.
others=$( { grep -E -- '(^| )-o (tests|bench|fuzz)/' <<<"$commands"
            grep -F -e "$src/tests/" -e "$src/bench/" -e "$src/fuzz/" <<<"$commands"; } | sort -u)
if [ -n "$others" ]; then
  echo "building $target also builds:"
  echo "$others"
  exit 1
fi
echo "$target needs $(grep -c -- ' -c ' <<<"$commands") compiles, none of a test, a benchmark or a fuzz target"
