#!/usr/bin/env bash
# Makes resources/sounds/alarm.wav, the dose-rate alarm's tone: two short beeps, high then higher,
# loud enough over an engine. Needs sox; the program itself only plays the file.
set -euo pipefail
cd "$(dirname "$0")/../.."
sox -n -r 22050 -c 1 -b 16 resources/sounds/alarm.wav \
    synth 0.15 sine 1760 fade 0.005 0.15 0.02 : synth 0.05 sine 0 : synth 0.15 sine 2349 fade 0.005 0.15 0.02 \
    vol 0.8
