#pragma once

#include <QByteArray>
#include <QString>

// The far end of a test connection: a TCP listener on the loopback or the master side of a
// pseudo-terminal, driven with plain blocking calls from the test thread.
class CommPeer
{
public:
    enum Kind { Tcp, Pty };

    explicit CommPeer(Kind kind);
    ~CommPeer();
    CommPeer(const CommPeer &) = delete;
    CommPeer &operator=(const CommPeer &) = delete;

    bool isReady() const { return listenFd >= 0 || fd >= 0; }
    QString connString() const { return conn; }
    QString path() const { return ptyPath; }
    // TCP: takes the connection that comm_connect made (a pty is connected from the start).
    bool accept();
    bool send(const QByteArray &bytes);
    // Reads until count bytes came or timeoutMs passed.
    QByteArray receive(int count, int timeoutMs = 2000);
    void close();

private:
    Kind kind;
    int listenFd = -1;
    int fd = -1;
    QString conn;
    QString ptyPath;
};
