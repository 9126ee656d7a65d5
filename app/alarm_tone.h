// The alarm's tone: a short sound from the resource bundle, repeated while the alarm sounds. Without
// an audio output it stays silent and says so once on the standard error, never in a box.
#pragma once

#include <QObject>
#include <QTimer>

class QSoundEffect;

class AlarmTone : public QObject
{
    Q_OBJECT

public:
    explicit AlarmTone(QObject *parent = nullptr);
    ~AlarmTone() override;

    void setSounding(bool on);
    bool isSounding() const { return repeat.isActive(); }
    // True when the tone can be heard: an audio output exists and the sound loaded.
    bool audible() const;

private:
    void play();
    void reportSilent(const char *why);

    QTimer repeat;
    QSoundEffect *effect = nullptr; // made on the first sounding, so a window never alarmed opens no audio
    bool silentReported = false;
    bool noOutput = false;
};
