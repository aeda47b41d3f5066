#!/bin/sh
# Compiler launcher of the checked build (scripts/configure-checked-build.sh):
# runs the compile with a source that lies in the build folder (the unity
# build's generated sources) named relative to it. The sanitizer records the
# name of each compiled source as given, which -ffile-prefix-map does not
# reach, and no file of the build may name the build folder.
#   compile-relative.sh COMPILER ARGS...   (run in the build folder)
here=$(pwd)/
for arg in "$@"; do
  shift
  case $arg in
    "$here"*) arg=${arg#"$here"} ;;
  esac
  set -- "$@" "$arg"
done
exec "$@"
