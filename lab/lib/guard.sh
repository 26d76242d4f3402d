#!/usr/bin/env bash
# guard.sh NAMESPACE COMMAND...: exec COMMAND only if this process runs inside the given lab
# namespace (see lab_require_inside). `ip netns exec` execs us in place, and we exec the
# command in place, so the PID the lab records is the command's own.
set -euo pipefail
LAB_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
. "$LAB_LIB/common.sh"
lab_validate_prefix
(($# >= 2)) || lab_die "usage: guard.sh NAMESPACE COMMAND..."
ns="$1"
shift
lab_require_inside "$ns"
exec "$@"
