#!/bin/sh
# relative-source.sh SOURCE_DIR RELATIVE COMPILER ARGUMENTS...
# Runs the compiler with every argument that is a path under SOURCE_DIR spelled through RELATIVE,
# the source folder as the build folder (where each compile runs) sees it. clang-cl names the
# anonymous namespaces of a file after the main file's path as the command line spells it, so an
# absolute path would put the clone's folder into the binary.
source=$1
relative=$2
shift 2
compiler=$1
shift
for argument do
  shift
  case $argument in
    "$source"/*) argument=$relative/${argument#"$source"/} ;;
  esac
  set -- "$@" "$argument"
done
exec "$compiler" "$@"
