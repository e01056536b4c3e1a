#!/bin/sh
# The README's package lists are the ones tools/dev.sh installs:
#   readme-packages.sh README.md tools/dev.sh
readme=$1
dev=$2
listed=$(awk '/^The Debian 12 packages/ { on = 1; next }
              on && /^    / { print; got = 1; next }
              on && got { exit }' "$readme" | tr -s ' \n' '\n' | sed '/^$/d' | sort)
wanted=$(bash "$dev" packages | head -n 1 | tr ' ' '\n' | sort)
extra=$(bash "$dev" packages | sed -n 's/^for the package build also: //p')
status=0
if [ "$listed" != "$wanted" ]; then
  echo "README lists:"; echo "$listed" | tr '\n' ' '; echo
  echo "dev.sh installs:"; echo "$wanted" | tr '\n' ' '; echo
  status=1
fi
if ! grep -qF "and, for the package, \`$extra\`" "$readme"; then
  echo "README does not name the package build's own packages: $extra"
  status=1
fi
exit $status
