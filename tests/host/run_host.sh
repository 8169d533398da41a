#!/usr/bin/env bash
# The host runs by itself for a bounded time, prints its status lines, streams every output its settings
# turn on to the targets they name, and ends cleanly on SIGINT/SIGTERM.
# The runs use settings written here: the shipped template with its six UDP outputs pointed at
# receivers of this test on ports the system picked, so nothing goes to the well-known ports a user's
# own receivers listen on. oscdump (liblo-tools) decodes the VMC and VRChat tracker streams; the other
# four are counted by a small python3 listener.
set -u
tolvane="$1"
vrmgen="${2:-}"
here=$(cd "$(dirname "$0")" && pwd)
template="${TOLVANE_ASSET_DIR:-$here/../../assets}/data_template/settings.json"
data=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$data"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v oscdump >/dev/null || fail "oscdump (liblo-tools) is not installed"
# These runs start at the main scene and keep the live UI view off (its default port belongs to the
# user's own host).
printf '#!/bin/sh\nexec "%s" --ui-port 0 --scene main "$@"\n' "$tolvane" >"$data/tolvane-no-ui"
chmod +x "$data/tolvane-no-ui"
tolvane="$data/tolvane-no-ui"
[ -f "$template" ] || fail "no settings template at $template"

# The UDP port a process listens on (its first UDP socket), from /proc.
udp_port_of() {
  python3 - "$1" <<'PY'
import os, sys
pid = sys.argv[1]
inodes = set()
for fd in os.listdir("/proc/%s/fd" % pid):
    try:
        link = os.readlink("/proc/%s/fd/%s" % (pid, fd))
    except OSError:
        continue
    if link.startswith("socket:["):
        inodes.add(link[8:-1])
for table in ("/proc/net/udp", "/proc/net/udp6"):
    for line in open(table).read().splitlines()[1:]:
        fields = line.split()
        if fields[9] in inodes:
            print(int(fields[1].split(":")[1], 16))
            sys.exit(0)
sys.exit(1)
PY
}

# oscdump on a port the system picks (port 0), decoding one OSC output into $data/<name>.osc; sets
# the variable named by $2 to the port.
start_oscdump() {
  oscdump -L 0 >"$data/$1.osc" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local port=
  for _ in $(seq 50); do port=$(udp_port_of "$pid" 2>/dev/null) && break; sleep 0.1; done
  [ -n "$port" ] || fail "oscdump for $1 did not open a port"
  printf -v "$2" '%s' "$port"
}
vmc_port='' osc_port=''
start_oscdump vmc vmc_port
start_oscdump vrchat osc_port

# Listeners for the other four outputs on 127.0.0.1, ports picked by the system: each datagram's count
# and first 16 bytes go to $data/<name>.
python3 - "$data" <<'PY' &
import os, select, socket, sys, time
out = sys.argv[1]
names = ["oscbone", "llf", "json", "steamvr"]
socks = {}
for name in names:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    socks[s] = [name, 0]
open(out + "/ports.tmp", "w").write(" ".join(str(s.getsockname()[1]) for s in socks) + "\n")
os.rename(out + "/ports.tmp", out + "/ports")
end = time.time() + 40
while time.time() < end:
    ready, _, _ = select.select(list(socks), [], [], 0.5)
    for s in ready:
        data, _ = s.recvfrom(65536)
        entry = socks[s]
        entry[1] += 1
        open(out + "/" + entry[0], "w").write("%d %s\n" % (entry[1], data[:16].hex()))
PY
pids+=("$!")
for _ in $(seq 50); do [ -f "$data/ports" ] && break; sleep 0.1; done
[ -f "$data/ports" ] || fail "the UDP listeners did not start"
read -r bone_port llf_port json_port steam_port <"$data/ports"

# The settings: the template with every target on this machine's listeners.
mkdir -p "$data/a"
python3 - "$template" "$data/a/settings.json" "$vmc_port" "$bone_port" "$llf_port" "$json_port" "$steam_port" \
  "$osc_port" <<'PY' || fail "could not write the settings"
import json, sys
settings = json.load(open(sys.argv[1]))
settings["ip"] = "127.0.0.1"
for key, port in zip(["port", "portUE", "portLiveLink", "portLLPlugin", "portSteamVR", "portOSCTracker"], sys.argv[3:]):
    settings[key] = int(port)
json.dump(settings, open(sys.argv[2], "w"), indent=4)
PY
cp "$data/a/settings.json" "$data/settings.json"

out=$("$tolvane" --seconds 5 --data-dir "$data/a") || fail "--seconds 5 exited with $?"
lines=$(grep -c '^\[status\] fps ' <<<"$out")
[ "$lines" -ge 3 ] || fail "expected status lines, got: $out"

# From 2 s on (the outputs switch on at 1.5 s) the status line lists every output of the settings.
late=$(grep '^\[status\] fps ' <<<"$out" | tail -n +2)
grep -q 'out: Unity UE LLF LL SteamVR OSC' <<<"$late" || fail "outputs not shown as on: $out"
grep -q 'tracked pose hands face' <<<"$late" || fail "tracked parts not shown: $out"
# The output avatar moves with the synthetic performer: its forearm directions change.
forearms=$(grep -o 'forearms: L([^)]*) R([^)]*)' <<<"$out" | sort -u | wc -l)
[ "$forearms" -ge 2 ] || fail "the forearm directions did not change: $out"

# Every output the status line lists was heard on its target.
sleep 0.6
grep -q '/VMC/Ext/Bone/Pos' "$data/vmc.osc" || fail "no VMC bone message on port $vmc_port: $(head -c 600 "$data/vmc.osc")"
grep -q '/VMC/Ext/Root/Pos' "$data/vmc.osc" || fail "no VMC root message on port $vmc_port"
for tracker in 1 2 3 head; do
  for part in position rotation; do
    grep -q "/tracking/trackers/$tracker/$part" "$data/vrchat.osc" ||
      fail "VRChat tracker \"$tracker\" $part not heard on port $osc_port: $(head -c 600 "$data/vrchat.osc")"
  done
done
for name in oscbone llf json steamvr; do
  [ -s "$data/$name" ] || fail "no $name datagram arrived"
done
case "$(cut -d' ' -f2 "$data/oscbone")" in 2362756e646c65*) ;; *) fail "OSC bone output is not an OSC bundle";; esac
case "$(cut -d' ' -f2 "$data/json")" in 7b226e616d65*) ;; *) fail "the JSON skeleton does not start with {\"name\"";; esac
case "$(cut -d' ' -f2 "$data/steamvr")" in 544d5652*) ;; *) fail "the SteamVR packet does not start with TMVR";; esac
case "$(cut -d' ' -f2 "$data/llf")" in 06*) ;; *) fail "the Live Link Face packet is not version 6";; esac
grep -m1 '/VMC/Ext/Root/Pos' "$data/vmc.osc"
for tracker in 1 2 3 head; do grep -m1 "/tracking/trackers/$tracker/position" "$data/vrchat.osc"; done
echo "heard: VMC $(grep -c /VMC/Ext/Root/Pos "$data/vmc.osc") root messages, VRChat $(grep -c /tracking/trackers/head/position "$data/vrchat.osc") bundles, OSC bone $(cut -d' ' -f1 "$data/oscbone"), LLF $(cut -d' ' -f1 "$data/llf"), JSON $(cut -d' ' -f1 "$data/json"), SteamVR $(cut -d' ' -f1 "$data/steamvr") datagrams"

# --body-mode full for this run only: the status line shows the mode, the body results per second handed
# to the pose feed, its live tracks, its primary and the pelvis; the saved setting stays half body.
mkdir -p "$data/f"
cp "$data/settings.json" "$data/f/settings.json"
out=$("$tolvane" --seconds 4 --data-dir "$data/f" --body-mode full 2>&1) || fail "--body-mode full exited with $?"
grep -q '\[Host\] body mode for this run: full (not saved)' <<<"$out" || fail "the body mode was not applied: $out"
grep -Eq 'body: mode full results [1-9][0-9]*\.[0-9]/s tracks 1 primary [0-9]+ pelvis \(' <<<"$out" ||
  fail "no full-body status: $out"
grep -Eq '"fullbody": ?0' "$data/f/settings.json" || fail "--body-mode was saved"
echo "--body-mode full: $(grep -o 'body: mode full[^|]*' <<<"$out" | tail -1)"
# The performer then plays its full-body loop, seen from 2 m (the half-body loop stands 1 m away).
grep '^\[status\]' <<<"$out" | tail -1 | grep -Eq 'pelvis \([^,]*,[^,]*,-2\.[0-9]+\)' ||
  fail "the performer does not play the full-body loop: $out"

# A saved full-body setting starts the run in full body, with the performer's full-body loop too.
mkdir -p "$data/fs"
sed -E 's/"fullbody": ?0/"fullbody":1/' "$data/settings.json" >"$data/fs/settings.json"
out=$("$tolvane" --seconds 4 --data-dir "$data/fs" 2>&1) || fail "the saved full-body run exited with $?"
grep '^\[status\]' <<<"$out" | tail -1 | grep -Eq 'body: mode full .*pelvis \([^,]*,[^,]*,-2\.[0-9]+\)' ||
  fail "a saved full-body setting does not play the full-body loop: $out"

# --switch-body-mode-at: at that run time the manager switches to the other mode (not saved) and the
# status line's body part follows.
out=$("$tolvane" --seconds 4 --data-dir "$data/f" --body-mode full --switch-body-mode-at 2.5 2>&1) ||
  fail "--switch-body-mode-at exited with $?"
grep -q '\[Host\] body mode switched to half (not saved)' <<<"$out" || fail "the body mode was not switched: $out"
grep '^\[status\]' <<<"$out" | tail -1 | grep -q 'body: mode half' || fail "no half-body status after the switch: $out"
grep -Eq '"fullbody": ?0' "$data/f/settings.json" || fail "--switch-body-mode-at was saved"
echo "--switch-body-mode-at 2.5: $(grep -o 'body: mode [a-z]*' <<<"$out" | uniq | tr '\n' ' ')"

# --ndi-sink for this run only: the status line shows NDI(sink), the last frames sent are written as
# 1280 x 720 RGBA PNGs at quit, and the saved ndi setting stays off.
mkdir -p "$data/s"
cp "$data/settings.json" "$data/s/settings.json"
out=$("$tolvane" --seconds 4 --data-dir "$data/s" --ndi-sink "$data/sink" 2>&1) || fail "--ndi-sink exited with $?"
grep '^\[status\]' <<<"$out" | tail -1 | grep -q 'NDI(sink)' || fail "the status line does not show NDI(sink): $out"
pngs=$(find "$data/sink" -name 'frame_*.png' | wc -l)
[ "$pngs" -eq 8 ] || fail "--ndi-sink wrote $pngs frames, not the last 8"
python3 - "$(find "$data/sink" -name 'frame_*.png' | head -1)" <<'PY' || fail "--ndi-sink frames are not 1280 x 720 RGBA"
import struct, sys
d = open(sys.argv[1], "rb").read()
w, h, depth, colour = struct.unpack(">IIBB", d[16:26])
sys.exit(0 if (w, h, depth, colour) == (1280, 720, 8, 6) else 1)
PY
grep -Eq '"ndi": ?0' "$data/s/settings.json" || fail "--ndi-sink was saved"
echo "--ndi-sink: $pngs frames of 1280 x 720"

# --vrm: an unreadable file ends the run at once with the reason.
err=$("$tolvane" --frames 1 --data-dir "$data/n" --vrm "$data/none.vrm" 2>&1 >/dev/null) && fail "--vrm with a missing file was accepted"
grep -q -- "--vrm: cannot read $data/none.vrm" <<<"$err" || fail "--vrm did not name the unreadable file: $err"

# --vrm with a generated avatar without fingers: once the loader is idle after its start the VRM button
# is pressed, the picker answers with the file and the VMC output streams the avatar's own bones (its
# hips 1 m above its root, no finger bones) moving with the performer.
if [ -n "$vrmgen" ]; then
  "$vrmgen" "$data/fx" >/dev/null || fail "tolvane-vrmgen failed"
  mkdir -p "$data/v"
  cp "$data/settings.json" "$data/v/settings.json"
  before=$(stat -c %s "$data/vmc.osc")
  out=$("$tolvane" --seconds 14 --data-dir "$data/v" --vrm "$data/fx/skinned_vrm0.vrm" 2>&1) || fail "--vrm exited with $?"
  for phase in "PickerOpening" "Loading: skinned_vrm0.vrm" "Succeeded: skinned_vrm0.vrm"; do
    grep -q "\[Host\] VRM load phase $phase" <<<"$out" || fail "phase $phase not logged: $out"
  done
  [ "$(grep -c '\[Host\] pressing the VRM button' <<<"$out")" -eq 1 ] || fail "the VRM button was not pressed once: $out"
  grep -q '\[Host\] VRM status: Loaded body; 30 of 30 finger bones missing' <<<"$out" || fail "no loaded status: $out"
  grep -q 'avatar: Loaded VRM - skinned_vrm0 - Display' <<<"$out" || fail "the status line does not name the VRM: $out"
  cmp -s "$data/fx/skinned_vrm0.vrm" "$data/v/last_avatar.vrm" || fail "last_avatar.vrm is not the picked file"
  sleep 0.3
  # The last frames of the run (a VMC frame is about 8 kB of oscdump text): the VRM is shown by then.
  tail -c 160000 "$data/vmc.osc" >"$data/vmc-vrm.osc"
  [ "$(stat -c %s "$data/vmc.osc")" -gt "$before" ] || fail "no VMC output during the --vrm run"
  grep -q 'Thumb\|Index\|Little' "$data/vmc-vrm.osc" && fail "finger bones streamed for a finger-less VRM"
  hips=$(grep '"Hips"' "$data/vmc-vrm.osc" | tail -1 | awk '{print $6}')
  [ "$hips" = "1.000000" ] || fail "the streamed hips are not the VRM's (y $hips)"
  spines=$(grep '"Spine"' "$data/vmc-vrm.osc" | awk '{print $8, $9, $10, $11}' | sort -u | wc -l)
  [ "$spines" -ge 2 ] || fail "the VRM's spine does not move with the performer"

  # The next start restores it (the button is not pressed without --vrm).
  out=$("$tolvane" --seconds 8 --data-dir "$data/v" 2>&1) || fail "the restoring run exited with $?"
  grep -q '\[Host\] VRM load phase Succeeded: skinned_vrm0.vrm' <<<"$out" || fail "the stored avatar did not come back: $out"
  grep -q 'avatar: Loaded VRM - skinned_vrm0 - Display' <<<"$out" || fail "the restored VRM is not shown: $out"
  grep -q 'pressing the VRM button' <<<"$out" && fail "the button was pressed without --vrm"
  # With a stored avatar back, --vrm presses twice: back to the default, then the pick.
  out=$("$tolvane" --seconds 11 --data-dir "$data/v" --vrm "$data/fx/full_vrm1.vrm" 2>&1) || fail "the second --vrm run exited with $?"
  [ "$(grep -c '\[Host\] pressing the VRM button' <<<"$out")" -eq 2 ] || fail "the VRM button was not pressed twice: $out"
  phases=$(grep -o '\[Host\] VRM load phase .*' <<<"$out" | sed 's/\[Host\] VRM load phase //' | tr '\n' ',')
  [ "$phases" = "Loading: skinned_vrm0.vrm,Succeeded: skinned_vrm0.vrm,ResetDone,PickerOpening,Loading: full_vrm1.vrm,Succeeded: full_vrm1.vrm," ] ||
    fail "unexpected phases: $phases"
  grep '^\[status\]' <<<"$out" | tail -1 | grep -q 'avatar: Loaded VRM - full_vrm1 - Display' || fail "full_vrm1 is not shown at the end: $out"
  echo "--vrm: loaded, streamed and restored skinned_vrm0.vrm, then replaced it with full_vrm1.vrm"
fi

# An empty data folder gets the template (one frame: it ends long before the outputs switch on).
"$tolvane" --frames 1 --data-dir "$data/t" >/dev/null || fail "--frames 1 exited with $?"
[ -f "$data/t/settings.json" ] || fail "the settings template was not copied into the data folder"

for sig in INT TERM; do
  mkdir -p "$data/$sig"
  cp "$data/settings.json" "$data/$sig/settings.json"
  "$tolvane" --data-dir "$data/$sig" >/dev/null &
  pid=$!
  sleep 1
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "SIG$sig ended the run with status $rc"
done

"$tolvane" --frames 0 --data-dir "$data/z" >/dev/null 2>&1 && fail "--frames 0 was accepted"
echo "host runs: ok"
