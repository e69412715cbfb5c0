#pragma once

#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"

#include <QStringList>

#include <chrono>
#include <future>

// curl on a thread of its own: the tunnel's engine thread serves it while the main thread runs events.
inline ProcessResult curlWhileServing(const QStringList &arguments)
{
    auto result = std::async(std::launch::async, [arguments] {
        return runProcess(QStringLiteral("curl"), QStringList{"-sS", "--max-time", "60"} + arguments, 90000);
    });
    waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    return result.get();
}
