#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// A minimal HTTP/1.1 server on loopback with its own thread (Asio): GET of a registered path (origin form,
// "/a") returns its body with Content-Length, anything else 404 (an absolute URL too, as stock servers
// answer it). Keeps connections alive unless asked to close.
class HttpOrigin
{
public:
    HttpOrigin();
    ~HttpOrigin();
    HttpOrigin(const HttpOrigin &) = delete;
    HttpOrigin &operator=(const HttpOrigin &) = delete;
    bool start(bool ipv6 = false); // listens on 127.0.0.1, or on ::1 when ipv6
    void stop(); // ends every open connection too
    quint16 port() const;
    void setFile(const QString &path, QByteArray body);
    QList<QByteArray> requestHeads() const; // each request's head (request line and headers), in order

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// A TCP echo on 127.0.0.1 with its own thread (Asio): writes back every byte. Half-close aware: on the
// client's EOF it finishes echoing what it read, then shuts down its sending side.
class EchoServer
{
public:
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer &) = delete;
    EchoServer &operator=(const EchoServer &) = delete;
    bool start();
    void stop(); // ends every open connection too
    quint16 port() const;
    int connectionCount() const; // connections accepted so far

    struct State;

private:
    std::unique_ptr<State> m_state;
};
