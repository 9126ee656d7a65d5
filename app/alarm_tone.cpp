/*
 * A repeating timer drives the tone: setSounding(true) builds the sound effect on first use, or
 * marks the output missing, then starts the timer and plays once at once. After that, each timeout
 * plays the sound again, and setSounding(false) stops both. reportSilent shares one flag across
 * both failure paths, so at most one line reaches standard error per object.
 */
#include "alarm_tone.h"

#include <QAudioDeviceInfo>
#include <QSoundEffect>
#include <QUrl>

#include <cstdio>

namespace
{
// the tone lasts 0.35 s; a pause of about a second between repeats
const int RepeatMs = 1300;
} // namespace

AlarmTone::AlarmTone(QObject *parent) : QObject(parent)
{
    repeat.setInterval(RepeatMs);
    connect(&repeat, &QTimer::timeout, this, &AlarmTone::play);
}

AlarmTone::~AlarmTone() = default;

void AlarmTone::reportSilent(const char *why)
{
    if (!silentReported) {
        silentReported = true;
        std::fprintf(stderr, "dose-rate alarm: %s; the alarm is shown but not heard\n", why);
        std::fflush(stderr);
    }
}

bool AlarmTone::audible() const
{
    return !noOutput && effect && effect->status() != QSoundEffect::Error;
}

void AlarmTone::setSounding(bool on)
{
    if (!on) {
        repeat.stop();
        if (effect) {
            effect->stop();
        }
        return;
    }
    // A second true call while the timer runs returns here, so repeated state changes neither
    // restart the interval nor replay the tone.
    if (repeat.isActive()) {
        return;
    }
    // noOutput is only ever set, never cleared, so the device list is checked once per object and
    // later soundings skip straight to the timer.
    if (!effect && !noOutput) {
        if (QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty()) {
            noOutput = true;
            reportSilent("no audio output");
        } else {
            effect = new QSoundEffect(this);
            connect(effect, &QSoundEffect::statusChanged, this, [this] {
                if (effect->status() == QSoundEffect::Error) {
                    reportSilent("the alarm sound cannot be played");
                }
            });
            effect->setSource(QUrl(QStringLiteral("qrc:/sounds/alarm.wav")));
        }
    }
    repeat.start();
    play();
}

void AlarmTone::play()
{
    if (effect && effect->status() != QSoundEffect::Error) {
        effect->play();
    }
}
