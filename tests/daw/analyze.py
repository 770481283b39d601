#!/usr/bin/python3
"""Judges Tovo's run in Ardour: what session.lua recorded in results.txt and
the audio it bounced. Prints one line per check and exits 1 if any failed.

Usage: analyze.py <work folder> <tovo_engine_level>
"""
import math
import re
import subprocess
import sys

import numpy as np

RATE = 48000
LATENCY = 112
PARAMETERS = ["Input", "Peak Reduction", "Gain", "Character", "Mix", "Sidechain HPF", "Mode", "Bypass",
              "Auto Gain"]
# Normalised values session.lua sets before the save, and the same settings in
# the parameters' own units for the engine.
CUSTOM = {"Input": 0.60, "Peak Reduction": 0.55, "Gain": 0.50, "Character": 0.80, "Mix": 0.75,
          "Sidechain HPF": 0.50, "Mode": 1.0, "Bypass": 0.0, "Auto Gain": 1.0}
CUSTOM_ENGINE = ["input=3.6", "reduction=55", "output=-3", "character=80", "mix=75", "sidechain=100",
                 "limit=1", "autogain=1"]
STEADY = (2 * RATE, 4 * RATE)  # the sines' settled part
SETTLED = int(0.1 * RATE)      # after the 20 ms ramps of a switch made before a bounce


class Checks:
    def __init__(self):
        self.failed = 0

    def __call__(self, ok, name, detail):
        print(f"{'PASS' if ok else 'FAIL'} {name}: {detail}")
        self.failed += 0 if ok else 1


def read_results(path):
    results = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            results[key] = value
    return results


def load(left_path):
    """Both channels of a bounce (Ardour writes NAME%L.wav and NAME%R.wav)."""
    channels = []
    for path in (left_path, left_path.replace("%L.wav", "%R.wav")):
        raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"],
                             check=True, capture_output=True).stdout
        channels.append(np.frombuffer(raw, dtype="<f4").astype(np.float64))
    return np.vstack(channels)


def rms_db(x):
    power = np.mean(x * x)
    return 10 * math.log10(power) if power > 0 else -math.inf


def peak_db(x):
    p = np.max(np.abs(x)) if x.size else 0.0
    return 20 * math.log10(p) if p > 0 else -math.inf


def steady_db(signal):
    """RMS of the settled part, the louder channel, as tovo_engine_level measures."""
    return max(rms_db(c[STEADY[0]:STEADY[1]]) for c in signal)


def impulse_positions(x, threshold):
    """One position per impulse: the largest sample of each group above the threshold."""
    above = np.flatnonzero(np.abs(x) > threshold)
    positions, start = [], 0
    while start < len(above):
        end = start
        while end + 1 < len(above) and above[end + 1] - above[start] < 600:
            end += 1
        group = above[start:end + 1]
        positions.append(int(group[np.argmax(np.abs(x[group]))]))
        start = end + 1
    return positions


def engine_gain_db(engine_level, settings):
    out = subprocess.run([engine_level, str(RATE), "-6", "997", "2", "4"] + settings,
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[1]) - float(out[0])


def main():
    work, engine_level = sys.argv[1], sys.argv[2]
    r = read_results(f"{work}/results.txt")
    check = Checks()

    # Found, loaded, wired.
    check(r.get("session_created") == "true", "session", "a 48 kHz session with the dummy backend")
    check(r.get("listed") == "true" and r.get("listed.maker") == "Vantrel Audio", "listed",
          f"Tovo in Ardour's VST3 list, maker {r.get('listed.maker')!r}")
    check(r.get("instantiated") == "true" and r.get("added") == "true", "instantiated",
          f"instantiated {r.get('instantiated')}, on the track {r.get('added')}")
    check(r.get("inputs") == "2" and r.get("outputs") == "2", "stereo",
          f"{r.get('inputs')} in, {r.get('outputs')} out")
    failed_sets = [k for k in r if k.startswith("set_failed.")]
    check(not failed_sets, "parameters_settable", f"refused: {failed_sets or 'none'}")

    names = r.get("parameters", "").split("|")
    check(names == PARAMETERS, "parameter_list", f"{names}")

    # Latency: reported, and compensated by Ardour to the sample.
    check(r.get("latency") == str(LATENCY), "latency_reported", f"{r.get('latency')} samples (want {LATENCY})")

    audio = {}
    for key, path in r.items():
        if key.startswith("file."):
            audio[key[5:]] = load(path)
    for name in ["in_loud", "in_click", "out_loud", "out_click", "out_loud_mix0", "out_click_mix0",
                 "out_loud_custom", "out_loud_bypass", "out_click_bypass", "out_loud_reloaded"]:
        check(name in audio and audio[name].shape[1] >= STEADY[1], f"bounced.{name}",
              f"{audio[name].shape[1] if name in audio else 'no'} frames")
    for name, signal in audio.items():
        if name.startswith("out_"):
            check(bool(np.all(np.isfinite(signal))), f"finite.{name}", f"peak {peak_db(signal):.2f} dBFS")

    if "in_click" in audio:
        reference = impulse_positions(audio["in_click"][0], 0.1)
        for name in ["out_click_mix0", "out_click_bypass", "out_click"]:
            if name in audio:
                found = impulse_positions(audio[name][0], 0.05)
                offsets = sorted({f - q for f, q in zip(found, reference)})
                check(len(reference) > 0 and len(found) == len(reference) and offsets == [0],
                      f"impulses_aligned.{name}",
                      f"{len(found)} of {len(reference)} impulses, offsets {offsets} samples (want [0])")

    for name, ref in [("out_loud_mix0", "in_loud"), ("out_loud_bypass", "in_loud"),
                      ("out_click_mix0", "in_click"), ("out_click_bypass", "in_click")]:
        if name in audio and ref in audio:
            n = min(audio[name].shape[1], audio[ref].shape[1])
            difference = audio[name][:, SETTLED:n] - audio[ref][:, SETTLED:n]
            worst = peak_db(difference)
            check(worst < -100.0, f"nulls_with_input.{name}",
                  f"peak of output minus input {worst:.1f} dBFS after {SETTLED} frames (want < -100)")

    # Levelling: what Ardour rendered against the engine's own figure.
    for name, settings in [("out_loud", ["reduction=70"]), ("out_loud_custom", CUSTOM_ENGINE)]:
        if name in audio and "in_loud" in audio:
            measured = steady_db(audio[name]) - steady_db(audio["in_loud"])
            expected = engine_gain_db(engine_level, settings)
            check(abs(measured - expected) < 0.05, f"levelling.{name}",
                  f"-6 dBFS sine: output minus input {measured:.3f} dB in Ardour, {expected:.3f} dB "
                  f"from the engine ({' '.join(settings)})")
    if "out_loud" in audio and "in_loud" in audio:
        reduction = steady_db(audio["in_loud"]) - steady_db(audio["out_loud"])
        check(reduction > 3.0, "levelling_reduces", f"Peak Reduction 70 takes {reduction:.2f} dB off")

    # Save, close, reopen.
    check(r.get("reloaded") == "true" and r.get("plugin_restored") == "true", "reopened",
          f"session {r.get('reloaded')}, plug-in {r.get('plugin_restored')}")
    check(r.get("reloaded.parameters", "").split("|") == PARAMETERS, "reloaded_parameter_list",
          r.get("reloaded.parameters"))
    for name in PARAMETERS:
        saved, reloaded = r.get(f"saved.{name}"), r.get(f"reloaded.{name}")
        ok = saved is not None and reloaded is not None and abs(float(saved) - CUSTOM[name]) < 1e-4 \
            and abs(float(reloaded) - float(saved)) < 1e-4
        check(ok, f"reloaded_value.{name}", f"set {CUSTOM[name]}, before the save {saved}, after {reloaded}")
    check(r.get("reloaded.latency") == str(LATENCY), "reloaded_latency", f"{r.get('reloaded.latency')} samples")
    if "out_loud_custom" in audio and "out_loud_reloaded" in audio:
        # Both bounces start from a freshly prepared plug-in: the same sample for sample.
        before, after = audio["out_loud_custom"], audio["out_loud_reloaded"]
        n = min(before.shape[1], after.shape[1])
        worst = peak_db(after[:, :n] - before[:, :n])
        check(worst < -100.0, "reloaded_audio",
              f"peak of the difference to the bounce before saving {worst:.1f} dBFS (want < -100); "
              f"{steady_db(after):.3f} dBFS after reopening, {steady_db(before):.3f} dBFS before")

    print(f"{'all checks passed' if check.failed == 0 else f'{check.failed} checks failed'}; "
          f"work folder {work}")
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
