#!/usr/bin/env bash
# Installs what is missing, builds, and starts the monitor with a simulated unit listed in its connect dialog.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
t640h_install_deps
t640h_build build

# the simulated detector on a free loopback port; the connect dialog lists it
sim_out=$(mktemp)
./build/t640h-sim --mode detector --tcp 0 >"$sim_out" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do
    grep -q '^PORT ' "$sim_out" && break
    sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$sim_out" | head -n 1)
[ -n "$port" ] || { echo "the simulator did not start" >&2; exit 1; }
echo "Simulated detector unit on 127.0.0.1:$port"

# A first start shows the demo map with a visible track and records into a demo folder: these
# settings are written only when they are still empty, so a user's own choices stay.
settings_dir="${XDG_CONFIG_HOME:-$HOME/.config}/Velmora"
settings="$settings_dir/T640H Monitor.conf"
# set_if_empty KEY VALUE [UNSET]: UNSET is an extended regular expression of values that count as
# empty too.
set_if_empty()
{
    local key=$1 value=$2 unset=${3:-}
    if grep -q "^$key=." "$settings" 2>/dev/null; then
        [ -n "$unset" ] && grep -Eq "^$key=($unset)\$" "$settings" || return 0
    fi
    mkdir -p "$settings_dir"
    touch "$settings"
    if grep -q "^$key=" "$settings"; then
        sed -i "s|^$key=.*|$key=$value|" "$settings"
    elif grep -q '^\[General\]' "$settings"; then
        sed -i "/^\[General\]/a $key=$value" "$settings"
    else
        printf '[General]\n%s=%s\n\n' "$key" "$value" | cat - "$settings" >"$settings.new"
        mv "$settings.new" "$settings"
    fi
}
set_if_empty MapPath "$PWD/resources/maps/luxembourg.png"
mkdir -p build/demo-export
set_if_empty ExportPath "$PWD/build/demo-export"
# The program's own track radius is 0, which draws no track. The radius is in map pixels and the
# map opens at one screen pixel per map pixel, so 5 gives dots of 5 screen pixels on the demo map.
set_if_empty TrackR 5 '0|0?\.0*'

# the program finds data/res.dat and scale_factor.ini in its working directory
cd build
LIBCOMM_TCP_DEVICES="127.0.0.1:$port${LIBCOMM_TCP_DEVICES:+,$LIBCOMM_TCP_DEVICES}" ./t640h-monitor "$@"
