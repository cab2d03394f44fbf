#!/bin/sh
# kelmora-cli modify and convert killed at many random moments on a large
# table: after the next open the files must be byte for byte the old ones or
# the new ones. Prints, per command, how often each was found.
#   scripts/tools-kill-check.sh [BUILD-DIR] [MOMENTS] [RECORDS]
set -e
build=${1:-build}
export KELMORA_KILL_TRIALS=${2:-50}
export KELMORA_KILL_RECORDS=${3:-1000000}
exec nice "$build/tests/tools/tools_tests" --gtest_filter='ToolsCrash.Killed*'
