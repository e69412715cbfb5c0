#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

// An error as the product reports it: a domain, a code, a description and, where there is one,
// a recovery suggestion. Nothing throws across library boundaries; operations return these.
struct TvError
{
    QString domain;
    int code = 0;
    QString description;
    QString recoverySuggestion;

    static TvError make(QString domain, int code, QString description, QString recovery = {})
    {
        return TvError{std::move(domain), code, std::move(description), std::move(recovery)};
    }

    bool operator==(const TvError &) const = default;
};

// A value or the error that kept the operation from producing one.
template <typename T> class TvResult
{
public:
    TvResult(T value) : m_data(std::move(value)) { }
    TvResult(TvError error) : m_data(std::move(error)) { }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() { return std::get<0>(m_data); }
    const T &value() const { return std::get<0>(m_data); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const TvError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, TvError> m_data;
};

// For operations that either succeed or fail with an error.
using TvStatus = std::optional<TvError>;
