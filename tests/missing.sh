#!/bin/sh
# missing.sh PART WHY: stands for a test that could not be made at all, for
# want of PART on the machine that configured the build. It fails where
# TRULY_REQUIRE (part names separated by spaces, or "all") names PART, and
# otherwise exits with status 77, which CTest shows as Skipped.
case " ${TRULY_REQUIRE:-} " in
  *" all "* | *" $1 "*)
    echo "FAIL: TRULY_REQUIRE requires $1: $2"
    exit 1 ;;
esac
echo "skipped: $2"
exit 77
