#!/usr/bin/env bash
# layering_test.sh SOURCE_DIR: the folders' includes follow the layering.
#   core/, crypto/     never include qdependent/, platform/ or branch/; the one
#                      exception is the logger, which hands lines to the log
#                      sender (core/logger.cpp includes qdependent/logs_sender.h)
#   privilege/         includes core/ only
#   fleet/, readiness/ never include branch/
set -uo pipefail
cd "$1/SourceFiles" || exit 2
bad=0
refuse() {  # folder, pattern of forbidden includes
  local hits
  hits=$(grep -rnE "^#include \"($2)/" "$1" | grep -v '^core/logger.cpp:[0-9]*:#include "qdependent/logs_sender.h"$')
  if [ -n "$hits" ]; then
    echo "FAIL: $1 includes what it must not:"
    echo "$hits"
    bad=1
  else
    echo "PASS: $1"
  fi
}
refuse core 'qdependent|platform|branch|privilege|fleet|readiness'
refuse crypto 'qdependent|platform|branch|privilege|fleet|readiness'
refuse privilege 'qdependent|platform|branch|crypto|fleet|readiness'
refuse fleet 'branch'
refuse readiness 'branch'
exit $bad
