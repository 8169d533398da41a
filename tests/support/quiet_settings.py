#!/usr/bin/env python3
"""A settings.json for a test's data folder that sends nowhere a user's own receivers listen.

The host copies the shipped template into a data folder without settings.json, and the template turns
every output on towards the receivers' well-known ports. The record written here keeps every output off
and points every output port at one the system handed out a moment ago, on 127.0.0.1; the given fields
(say port=N syncUnity=1) then turn on what the test listens to.
Usage: quiet_settings.py DATA_DIR [--template] [KEY=INTEGER ...]
(--template keeps the template's other values; without it the record holds only these fields).
"""
import json
import os
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def free_udp_ports(n):
    """n distinct UDP ports the system handed out (all held until each is known)."""
    socks = []
    try:
        for _ in range(n):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def template_settings():
    assets = os.environ.get("TOLVANE_ASSET_DIR") or os.path.join(HERE, "..", "..", "assets")
    with open(os.path.join(assets, "data_template", "settings.json"), encoding="utf-8") as f:
        return json.load(f)


def write_settings(data_dir, from_template=False, **fields):
    """Writes DATA_DIR/settings.json as described above; returns the record."""
    template = template_settings()
    settings = dict(template) if from_template else {}
    ports = [k for k in template if k.startswith("port")]
    for key, port in zip(ports, free_udp_ports(len(ports))):
        settings[key] = port
    for key in template:
        if key.startswith("sync") or key == "ndi":
            settings[key] = 0
    settings["ip"] = "127.0.0.1"
    settings.update(fields)
    os.makedirs(data_dir, exist_ok=True)
    with open(os.path.join(data_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(settings, f, separators=(",", ":"))
    return settings


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit("usage: quiet_settings.py DATA_DIR [--template] [KEY=INTEGER ...]")
    data_dir, rest = args[0], args[1:]
    from_template = "--template" in rest
    fields = {}
    for arg in rest:
        if arg == "--template":
            continue
        key, sep, value = arg.partition("=")
        if not sep:
            sys.exit("quiet_settings.py: expected KEY=INTEGER, got %r" % arg)
        fields[key] = int(value)
    write_settings(data_dir, from_template, **fields)


if __name__ == "__main__":
    main()
