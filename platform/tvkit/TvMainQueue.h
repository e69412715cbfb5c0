#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

// The bridge from engine threads to the main thread behind TvKitDispatch*OnMainQueue. It keeps the
// calls that wait for the main thread so that quitting can release them.
class TvMainQueue
{
public:
    static TvMainQueue &shared();

    bool dispatchSync(const std::function<void()> &task);
    void dispatchAsync(std::function<void()> task);

    void beginQuit();
    bool isQuitting() const;
    void resetQuit();

    static bool isMainThread();

private:
    struct Call;

    mutable std::mutex m_mutex;
    bool m_quitting = false;
    std::unordered_set<std::shared_ptr<Call>> m_waiting;
};
