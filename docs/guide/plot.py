#!/usr/bin/python3
"""Draws the playing guide's figures from the CSV files windbore-guide writes.

usage: plot.py FOLDER   (reads FOLDER/*.csv, writes FOLDER/*.png)
"""
import csv
import math
import os
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def rows(folder, name):
    with open(os.path.join(folder, name), newline="") as f:
        return list(csv.DictReader(f))


def save(fig, folder, name):
    fig.tight_layout()
    fig.savefig(os.path.join(folder, name), dpi=100)
    plt.close(fig)


def midi_of(hz):
    return round(69 + 12 * math.log2(hz / 440.0))


def tuning(folder):
    by_rate = defaultdict(lambda: defaultdict(list))
    for r in rows(folder, "tuning.csv"):
        by_rate[float(r["rate"])][midi_of(float(r["hz"]))].append(float(r["cents"]))
    fig, ax = plt.subplots(figsize=(10, 4.5))
    for rate, notes in sorted(by_rate.items()):
        midis = sorted(notes)
        # A note that gave no tone under some breath or cutoff is marked as such, not drawn as an error.
        sounding = [m for m in midis if not any(math.isnan(c) for c in notes[m])]
        silent = [m for m in midis if m not in sounding]
        worst = [max(notes[m], key=abs) for m in sounding]
        shown = [max(-30.0, min(30.0, c)) for c in worst]
        line, = ax.plot(sounding, shown, marker=".", label=f"{rate / 1000:g} kHz")
        if silent:
            ax.scatter(silent, [29.0] * len(silent), marker="x", color=line.get_color())
    ax.scatter([], [], marker="x", color="0.3", label="no tone")
    ax.axhspan(-5, 5, color="0.9", zorder=0)
    ax.set_ylim(-30, 30)
    ticks = [m for m in range(33, 99) if m % 12 in (9, 0)] + [98]
    ax.set_xticks(ticks, [NOTE_NAMES[m % 12] + str(m // 12 - 1) for m in ticks])
    ax.set_xlabel("note")
    ax.set_ylabel("worst error, cents (clipped at ±30)")
    ax.set_title('Tuning error per semitone: worst of "Air In" 0.075–0.095 × "LP Cutoff" 0.2–0.4')
    ax.legend(ncol=4, fontsize="small")
    ax.grid(alpha=0.3)
    save(fig, folder, "tuning.png")


def sounding(folder):
    data = rows(folder, "sounding.csv")
    airs = sorted({float(r["air"]) for r in data})
    levels = sorted({float(r["feedback_level"]) for r in data})
    grid = [[-80.0] * len(airs) for _ in levels]
    steady_x, steady_y = [], []
    for r in data:
        i = levels.index(float(r["feedback_level"]))
        j = airs.index(float(r["air"]))
        grid[i][j] = max(-80.0, float(r["level_db"]))
        if r["steady"] == "1":
            steady_x.append(float(r["air"]))
            steady_y.append(float(r["feedback_level"]))
    fig, ax = plt.subplots(figsize=(8, 5))
    half_air = (airs[1] - airs[0]) / 2
    half_level = (levels[1] - levels[0]) / 2
    image = ax.imshow(grid, origin="lower", aspect="auto", cmap="magma", vmin=-80, vmax=0,
                      extent=[airs[0] - half_air, airs[-1] + half_air, levels[0] - half_level, levels[-1] + half_level])
    ax.scatter(steady_x, steady_y, s=6, c="cyan", label="steady pitch")
    fig.colorbar(image, ax=ax, label="tone level (RMS about the mean), dBFS")
    ax.set_xlabel('"Air In"')
    ax.set_ylabel('"Feedback Level"')
    ax.set_title("Where the voice sounds (A4, 44.1 kHz, \"LP Cutoff\" 0.3)")
    ax.legend(loc="upper right", fontsize="small")
    save(fig, folder, "sounding.png")


def breath(folder):
    data = rows(folder, "breath.csv")
    fig, (raw, mapped) = plt.subplots(1, 2, figsize=(11, 4.5), sharey=True)
    for ax, name, label in ((raw, "air", '"Air In"'), (mapped, "breath", '"breath" (0 to 1)')):
        points = [r for r in data if r["input"] == name]
        x = [float(r["value"]) for r in points]
        level = [max(-80.0, float(r["level_db"])) for r in points]
        steady = [r["steady"] == "1" for r in points]
        ax.plot(x, level, color="0.3")
        ax.scatter([a for a, s in zip(x, steady) if s], [l for l, s in zip(level, steady) if s], s=10,
                   label="steady pitch")
        ax.set_xlabel(label)
        ax.grid(alpha=0.3)
        if name == "air":
            sounding = [a for a, s in zip(x, steady) if s]
            if sounding:
                ax.axvline(min(sounding), color="green", ls="--", label=f"threshold {min(sounding):.3f}")
                ax.axvline(max(sounding), color="red", ls="--", label=f"saturation {max(sounding):.3f}")
        ax.legend(fontsize="small", loc="lower right")
    raw.set_ylabel("tone level (RMS about the mean), dBFS, floor −80")
    raw.set_title('Raw "Air In" (A4, 44.1 kHz, "LP Cutoff" 0.3)')
    mapped.set_title('"breath": the sounding band and the loudness over 0 to 1')
    save(fig, folder, "breath.png")


def attack(folder):
    data = rows(folder, "attack.csv")
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for source in sorted({r["breath"] for r in data}, key=lambda b: -1.0 if b == "none" else float(b)):
        points = [r for r in data if r["breath"] == source]
        label = "no breath controller" if source == "none" else f"breath (CC2) {float(source):.2f}"
        ax.plot([int(r["velocity"]) for r in points], [float(r["speaks_ms"]) for r in points], marker=".", label=label)
    ax.axhline(30.0, color="red", ls="--", lw=0.8, label="30 ms")
    ax.set_ylim(0, 40)
    ax.set_xlabel("velocity")
    ax.set_ylabel("ms from note-on to half the steady swing")
    ax.set_title("How soon A4 speaks after silence (instrument core, 44.1 kHz)")
    ax.legend(fontsize="small")
    ax.grid(alpha=0.3)
    save(fig, folder, "attack.png")


def loudness(folder):
    data = rows(folder, "loudness.csv")
    fig, (level, bright) = plt.subplots(1, 2, figsize=(11, 4.5))
    for note in sorted({r["note"] for r in data}, key=lambda n: [r["note"] for r in data].index(n)):
        points = [r for r in data if r["note"] == note]
        x = [float(r["breath"]) for r in points]
        level.plot(x, [float(r["level_db"]) for r in points], marker=".", label=note)
        bright.plot(x, [float(r["brightness_hz"]) for r in points], marker=".", label=note)
    level.set_xlabel("breath (CC2), velocity 127")
    level.set_ylabel("tone level (RMS about the mean), dBFS")
    level.set_title("Loudness against breath")
    bright.set_xlabel("breath (CC2), velocity 127")
    bright.set_ylabel("mean frequency of the tone's power, Hz")
    bright.set_title("Brightness against breath")
    for ax in (level, bright):
        ax.legend(fontsize="small")
        ax.grid(alpha=0.3)
    save(fig, folder, "loudness.png")


def registers(folder):
    data = rows(folder, "registers.csv")
    fig, ax = plt.subplots(figsize=(8, 4.5))
    x = [float(r["jet_over_bore"]) for r in data if r["steady"] == "1"]
    y = [float(r["hz"]) for r in data if r["steady"] == "1"]
    ax.scatter(x, y, s=10)
    for k in (1, 2, 3, 4, 5):
        ax.axhline(440.0 * k, color="0.8", lw=0.8, zorder=0)
    ax.set_yscale("log")
    ax.set_xlabel('jet delay ÷ bore delay ("Modulation 2" against the bore\'s "Modulation 1" time)')
    ax.set_ylabel("pitch heard, Hz (lines: A4 × 1…5)")
    ax.set_title("Registers: the bore tuned for A4, the jet swept (steady pitches only)")
    ax.grid(alpha=0.3, which="both")
    save(fig, folder, "registers.png")


def harmonics(folder):
    data = rows(folder, "harmonics.csv")
    fig, ax = plt.subplots(figsize=(8, 4.5))
    ax.plot([float(r["hz"]) for r in data], [max(-140.0, float(r["db"])) for r in data], lw=0.8)
    for k in range(1, 23):
        ax.axvline(440.0 * k, color="0.85", lw=0.6, zorder=0)
    ax.set_xlim(0, 10000)
    ax.set_xlabel("Hz (lines: harmonics of 440 Hz)")
    ax.set_ylabel("dBFS (Hann window, 16384 frames)")
    ax.set_title('Harmonics of A4 ("Air In" 0.085, "LP Cutoff" 0.3, 44.1 kHz)')
    ax.grid(alpha=0.3)
    save(fig, folder, "harmonics.png")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for draw in (tuning, sounding, breath, attack, loudness, registers, harmonics):
        draw(folder)


if __name__ == "__main__":
    main()
