#pragma once

// Shared pieces of the in-process Asio peers (origin, echo, scripted proxy): an io_context on its own
// thread, a buffered reader for coroutines, and a relay between two sockets.

#include <asio.hpp>

// GCC 12 reports Asio's recycling allocator for coroutine frames as mismatched new/delete; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace asiopeer {

using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

// Reads from a socket through a buffer, so that bytes read past what one step needs stay for the next.
class Reader
{
public:
    explicit Reader(tcp::socket &socket) : m_socket(socket) { }

    // Exactly `count` bytes; throws on EOF or error.
    awaitable<std::string> take(std::size_t count)
    {
        while (m_buffer.size() < count)
            co_await fill();
        std::string result = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        co_return result;
    }

    // Up to and including `delimiter`; throws on EOF, error, or more than `limit` bytes without it.
    awaitable<std::string> takeUntil(const std::string &delimiter, std::size_t limit = 65536)
    {
        std::size_t at;
        while ((at = m_buffer.find(delimiter)) == std::string::npos) {
            if (m_buffer.size() > limit)
                throw std::runtime_error("no delimiter");
            co_await fill();
        }
        std::string result = m_buffer.substr(0, at + delimiter.size());
        m_buffer.erase(0, at + delimiter.size());
        co_return result;
    }

    // Reads and drops everything until the peer closes (or an error); never returns normally.
    awaitable<void> drain()
    {
        for (;;) {
            co_await fill();
            m_buffer.clear();
        }
    }

    // What was read but not taken.
    std::string rest()
    {
        std::string result;
        result.swap(m_buffer);
        return result;
    }

private:
    awaitable<void> fill()
    {
        char chunk[4096];
        const std::size_t n = co_await m_socket.async_read_some(asio::buffer(chunk), use_awaitable);
        m_buffer.append(chunk, n);
    }

    tcp::socket &m_socket;
    std::string m_buffer;
};

// Copies from `from` to `to` until EOF, then shuts down `to`'s sending side (half-close passes through).
// Any error closes both.
inline awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
{
    char chunk[16384];
    try {
        for (;;) {
            const std::size_t n = co_await from->async_read_some(asio::buffer(chunk), use_awaitable);
            co_await asio::async_write(*to, asio::buffer(chunk, n), use_awaitable);
        }
    } catch (const asio::system_error &error) {
        asio::error_code ignored;
        if (error.code() == asio::error::eof) {
            to->shutdown(tcp::socket::shutdown_send, ignored);
        } else {
            from->close(ignored);
            to->close(ignored);
        }
    }
}

// Relays between two connected sockets in both directions until both directions have ended.
inline void relay(tcp::socket a, tcp::socket b, const std::string &early = {})
{
    auto left = std::make_shared<tcp::socket>(std::move(a));
    auto right = std::make_shared<tcp::socket>(std::move(b));
    auto executor = left->get_executor();
    asio::co_spawn(
        executor,
        [left, right, early]() -> awaitable<void> {
            if (!early.empty()) {
                try {
                    co_await asio::async_write(*right, asio::buffer(early), use_awaitable);
                } catch (const asio::system_error &) {
                    co_return;
                }
            }
            co_await pump(left, right);
        },
        asio::detached);
    asio::co_spawn(executor, pump(right, left), asio::detached);
}

// An io_context run by one thread. Stopping it destroys the context and with it every coroutine still
// waiting and the sockets they own, so open connections end; the owner's other members must outlive it
// (declare it last in the owner).
class Loop
{
public:
    ~Loop() { stop(); }

    asio::io_context &context()
    {
        if (!m_context)
            m_context = std::make_unique<asio::io_context>();
        return *m_context;
    }
    void run()
    {
        asio::io_context &running = context();
        m_thread = std::thread([&running] { running.run(); });
    }
    void stop()
    {
        if (m_context)
            m_context->stop();
        if (m_thread.joinable())
            m_thread.join();
        m_context.reset();
    }

private:
    std::unique_ptr<asio::io_context> m_context;
    std::thread m_thread;
};

// An acceptor on the loopback address of the family, on a port the system chooses.
inline std::optional<tcp::acceptor> loopbackAcceptor(asio::io_context &context, bool ipv6)
{
    try {
        tcp::acceptor acceptor(context);
        const tcp::endpoint endpoint(ipv6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                          : asio::ip::address(asio::ip::address_v4::loopback()),
            0);
        acceptor.open(endpoint.protocol());
        if (ipv6)
            acceptor.set_option(asio::ip::v6_only(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        return acceptor;
    } catch (const asio::system_error &) {
        return std::nullopt;
    }
}

} // namespace asiopeer
