// Authentication of a tunnel: the first method of the profile's own list that the server allows, with
// passwords, passphrases and interactive answers from the keychain or from prompts that can remember
// them. What the user types is remembered only once it proved right.
#include "Ordax/OrdaxPrivateKeyParser.h"
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "credentials/BraskPrivateKeyModel.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvMainQueue.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskAuthMethodModel.h"
#include "session/BraskSessionController.h"

#include <QCoreApplication>

namespace {

// An empty id means no key was chosen, so this returns null without asking the shared container.
// Otherwise it returns the container's answer, which callers still check for null.
std::shared_ptr<BraskPrivateKeyModel> keyForId(const QString &keyId)
{
    if (keyId.isEmpty())
        return nullptr;
    return BraskPrivateKeyContainer::sharedPrivateKeyContainer()->privateKeyWithId(keyId);
}

// Moves the optional helper into a shared_ptr so that pending-secret closures can keep it alive
// after the asking method returns. An empty optional becomes null, and every caller checks for
// that before use.
std::shared_ptr<BraskAuthHelper> wrap(std::optional<BraskAuthHelper> helper)
{
    return helper ? std::make_shared<BraskAuthHelper>(std::move(*helper)) : nullptr;
}

} // namespace

std::shared_ptr<BraskPrivateKeyModel> BraskSessionController::privateKey() const
{
    // Before any attempt, the snapshot is null, so every thread falls back to the live profile's
    // key id.
    const auto profile = attemptProfile();
    // Engine threads read the profile of the running attempt, never the one the user may be editing.
    return keyForId(profile && !TvMainQueue::isMainThread() ? profile->private_key() : private_key());
}

std::shared_ptr<BraskAuthHelper> BraskSessionController::passwordAuthHelper() const
{
    // Builds the helper from the live profile's host, port and user. askPassword builds its own
    // helper from the attempt snapshot instead.
    return wrap(BraskAuthHelper::initWithServer(ssh_host(), ssh_port(), ssh_user()));
}

std::shared_ptr<BraskAuthHelper> BraskSessionController::interactiveAuthHelper() const
{
    // Same server triple as the password helper plus the true flag, which askInfo also passes when
    // it looks up and stores interactive answers.
    return wrap(BraskAuthHelper::initWithServer(ssh_host(), ssh_port(), ssh_user(), true));
}

std::shared_ptr<BraskAuthHelper> BraskSessionController::publickeyAuthHelper() const
{
    const auto key = privateKey();
    return wrap(BraskAuthHelper::initWithPrivateKey(key.get()));
}

// Returns nullopt once a method has been handed to the session, and an error when none could be.
// The login's outcome arrives later through the session's notices.
TvStatus BraskSessionController::authenticateWithAllowedMethods(
    const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partialSuccess)
{
    // A replaced session is reported before a turned-off one: a stale session is never "turned
    // off", only replaced.
    if (!isCurrentSession(session))
        return BraskCoreMakeError(1, QStringLiteral("The connection attempt was replaced"));
    if (!isAttemptGoingOn(session))
        return BraskCoreMakeError(1, QStringLiteral("The tunnel was turned off"));
    // Runs synchronously on the main thread, and only while this attempt is still live, so a
    // turn-off that raced this notice keeps its "Disconnecting…" status.
    onMainForLiveAttempt(session, [this] {
        setLastError(std::nullopt);
        setStatusCode(BraskStatusAuthenticating);
    });
    const QString allowed = methods.join(QStringLiteral(", "));
    logInfo(partialSuccess ? QStringLiteral("Partial success. Authentication that can continue: %1").arg(allowed)
                           : QStringLiteral("Authentication that can continue: %1").arg(allowed));
    // The server accepted what the last method sent: what was typed for it with "remember" ticked has
    // proved right, whatever becomes of the next method.
    if (partialSuccess)
        rememberPendingSecrets();

    // Not null here: _doTurnOn sets the current session and this snapshot together under the lock,
    // and settleDisconnect clears only the session.
    const auto profile = attemptProfile();
    std::shared_ptr<BraskAuthMethodModel> chosen;
    // The profile's order wins, not the server's. With profile methods A then B and a server
    // allowing "B, A", A is chosen.
    for (const auto &method : profile->authMethods()) {
        if (methods.contains(method->method_name())) {
            chosen = method;
            break;
        }
    }
    // Error 1007 is one of the codes endsRetrying treats as final, so a server that allows none of
    // the profile's methods is not retried.
    if (!chosen)
        return BraskCoreMakeError(1007, QStringLiteral("No match authentication method found"));

    logInfo(QStringLiteral("Authenticating with “%1” method").arg(chosen->method_name()));
    // Weak pointers keep the handlers, which the session holds, from keeping the controller or the
    // session alive.
    const std::weak_ptr<BraskSessionController> weak = weak_from_this();
    const std::weak_ptr<BraskSession> weakSession = session;
    // A tunnel deleted or turned off meanwhile has nobody to ask: the attempt ends without sending anything.
    const auto asking = [weak, weakSession]() -> std::shared_ptr<BraskSessionController> {
        auto self = weak.lock();
        return self && self->isAttemptGoingOn(weakSession.lock()) ? self : nullptr;
    };
    // Types 0, 1 and 2 select the password, private-key and interactive branches below. Any other
    // value is error 1007.
    switch (chosen->methodType()) {
    case 0:
        // The session calls this when it wants a password. A nullopt from a cancelled prompt or a
        // dead attempt gives it none.
        session->authenticateByPasswordHandler([asking]() -> std::optional<QString> {
            auto self = asking();
            return self ? self->askPassword() : std::nullopt;
        });
        return std::nullopt;
    case 1: {
        // Looked up again from the attempt snapshot. A missing key is error code 1, which stops
        // retrying.
        const auto key = privateKey();
        if (!key)
            return BraskCoreMakeError(1, QStringLiteral("The private key of this tunnel is not in the key store"),
                QStringLiteral("Choose a private key in the tunnel's settings."));
        // Parsing happens right here, so the passphrase callback, and with it a keychain lookup or
        // a prompt, can run before anything is sent.
        auto parsed = OrdaxPrivateKeyParserFactory::parserFromFilePath(
            key->absolutePath(), [asking]() -> std::optional<QString> {
                auto self = asking();
                return self ? self->askPassphrase() : std::nullopt;
            });
        if (!parsed) {
            // A passphrase that failed to open the key is dropped, so it never reaches the
            // keychain.
            forgetPendingSecrets();
            return parsed.error();
        }
        // The key opened: a passphrase typed with "remember" ticked is right.
        rememberPendingSecrets();
        // Uses the key's base64 text when the parser offers it, and otherwise hands over the
        // libssh parser itself.
        if ((*parsed)->base64())
            session->authenticateByPrivateKeyBase64(*(*parsed)->base64());
        else
            session->authenticateByPrivateKeyParser((*parsed)->libsshParser());
        return std::nullopt;
    }
    case 2:
        session->authenticateByInteractiveHandler(
            [asking](int index, const QString &name, const QString &instruction,
                const QList<BraskInteractivePrompt> &prompts) -> std::optional<QStringList> {
                auto self = asking();
                return self ? self->askInfo(index, name, instruction, prompts) : std::nullopt;
            });
        return std::nullopt;
    default:
        return BraskCoreMakeError(1007, QCoreApplication::translate("Morvane", "Invalid authentication method"));
    }
}

// ---- secrets waiting to prove right ----------------------------------------------------------------

void BraskSessionController::rememberPendingSecrets()
{
    // Swaps the list out under the lock and runs it outside. Each secret is stored at most once,
    // and threads adding new ones are not blocked while the keychain writes run.
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard lock(m_pendingMutex);
        pending.swap(m_pendingSecrets);
    }
    for (const auto &store : pending)
        store();
}

void BraskSessionController::forgetPendingSecrets()
{
    // Called when the attempt disconnects or a key fails to open, so nothing typed for it can be
    // stored afterwards.
    std::lock_guard lock(m_pendingMutex);
    m_pendingSecrets.clear();
}

// ---- keychain first, then a prompt ----------------------------------------------------------------

std::optional<QString> BraskSessionController::askPassword()
{
    // Uses the attempt snapshot so the keychain entry matches the server actually being logged
    // into.
    const auto profile = attemptProfile();
    const auto helper
        = wrap(BraskAuthHelper::initWithServer(profile->ssh_host(), profile->ssh_port(), profile->ssh_user()));
    if (helper) {
        const auto stored = helper->password();
        // An empty stored password counts as missing and leads to a prompt.
        if (stored && !stored->isEmpty()) {
            logInfo(QStringLiteral("Password for remote host is found in keychain"));
            return stored;
        }
    }
    logInfo(QStringLiteral("Could not find password in keychain"));
    // Blocks this thread until the user answers or the question is withdrawn.
    const auto answer = promptForPassword();
    if (!answer)
        return std::nullopt;
    // value(0) yields an empty string when no field value came back.
    const QString password = answer->answers.value(0);
    // Only queued here. It is written once the server accepts it, in rememberPendingSecrets; an
    // empty password is never queued.
    if (answer->remember && helper && !password.isEmpty()) {
        std::lock_guard lock(m_pendingMutex);
        m_pendingSecrets.push_back([this, helper, password] {
            // The login goes on either way; the user learns why the next one will ask again.
            if (const TvStatus failed = helper->setPassword(password))
                logWarn(QStringLiteral("Failed to save password to keychain: %1").arg(failed->description));
            else
                logInfo(QStringLiteral("Password was remembered to keychain"));
        });
    }
    // Returned even when empty; the session gets whatever the user typed.
    return password;
}

std::optional<QString> BraskSessionController::askPassphrase()
{
    const auto key = privateKey();
    const QString keyName = key ? key->key_name() : QString();
    const auto helper = wrap(BraskAuthHelper::initWithPrivateKey(key.get()));
    if (helper) {
        const auto stored = helper->password();
        if (stored && !stored->isEmpty()) {
            logInfo(QStringLiteral("Passphrase for private key (%1) is found in keychain").arg(keyName));
            return stored;
        }
    }
    logInfo(QStringLiteral("Could not find passphrase for private key (%1) in keychain").arg(keyName));
    const auto answer = promptForPassphrase();
    if (!answer)
        return std::nullopt;
    const QString passphrase = answer->answers.value(0);
    // Same rule as for passwords: queued only with "remember" ticked, a helper, and a non-empty
    // passphrase.
    if (answer->remember && helper && !passphrase.isEmpty()) {
        std::lock_guard lock(m_pendingMutex);
        m_pendingSecrets.push_back([this, helper, passphrase, keyName] {
            if (const TvStatus failed = helper->setPassword(passphrase))
                logWarn(QStringLiteral("Failed to save passphrase for private key (%1) to keychain: %2")
                            .arg(keyName, failed->description));
            else
                logInfo(QStringLiteral("Passphrase for private key (%1) was remembered to keychain").arg(keyName));
        });
    }
    return passphrase;
}

std::optional<QStringList> BraskSessionController::askInfo(
    int index, const QString &name, const QString &instruction, const QList<BraskInteractivePrompt> &prompts)
{
    // Only the prompt texts, each on its own line, are logged, never the answers.
    QString listed;
    for (const auto &prompt : prompts)
        listed += QLatin1Char('\n') + prompt.text;
    logInfo(QStringLiteral("Remote host prompts following information:%1").arg(listed));

    const auto profile = attemptProfile();
    const auto helper
        = wrap(BraskAuthHelper::initWithServer(profile->ssh_host(), profile->ssh_port(), profile->ssh_user(), true));
    const QString number = QString::number(index);
    if (helper) {
        // Answers are kept per round index, so a server asking twice in one login finds round 0
        // and round 1 separately.
        const auto stored = helper->answersAtIndex(quint64(index));
        // An empty stored list counts as missing.
        if (stored && !stored->isEmpty()) {
            logInfo(QStringLiteral("Interactive information [%1] is found in keychain").arg(number));
            return stored;
        }
    }
    logInfo(QStringLiteral("Could not find interactive information [%1] in keychain").arg(number));
    const auto answer = promptForInteractiveName(name, instruction, prompts);
    if (!answer)
        return std::nullopt;
    // Unlike passwords, answers are queued even when empty.
    if (answer->remember && helper) {
        const QStringList answers = answer->answers;
        std::lock_guard lock(m_pendingMutex);
        m_pendingSecrets.push_back([this, helper, answers, index, number] {
            // addAnswers reports success as a bool. The reason for a failure comes from
            // lastStoreError, with an empty TvError if there is none.
            if (helper->addAnswers(answers, quint64(index)))
                logInfo(QStringLiteral("Interactive information [%1] was remembered to keychain").arg(number));
            else
                logWarn(QStringLiteral("Failed to save interactive information [%1] to keychain: %2")
                            .arg(number, helper->lastStoreError().value_or(TvError{}).description));
        });
    }
    // One answer per prompt, in the order the fields were built.
    return answer->answers;
}

// ---- prompts ---------------------------------------------------------------------------------------

namespace {

// OK (index 0) is the default and Cancel (index 1) the cancel button. The suppression checkbox
// serves as "remember" and starts unticked.
TvAlert credentialAlert(const QString &message, const QString &informative, const QString &rememberTitle)
{
    TvAlert alert;
    alert.style = TvAlert::Style::Informational;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.defaultButton = 0;
    alert.cancelButton = 1;
    alert.showsSuppressionButton = true;
    alert.suppressionButtonTitle = rememberTitle;
    alert.suppressionState = false;
    return alert;
}

// Passing the controller as owner lets the destructor's withdraw and _doTurnOff's setRefusing
// reach this tunnel's questions.
std::optional<BraskSessionController::PromptResult> runPrompt(const void *owner, const TvAlert &alert)
{
    const TvAlertResult result = TvQuestionQueue::shared().ask(owner, alert);
    // Only OK counts; a cancelled or withdrawn question, or any other button, gives nullopt.
    if (result.cancelled || result.response != TvAlert::FirstButtonReturn)
        return std::nullopt;
    return BraskSessionController::PromptResult{result.fieldValues, result.suppressionState};
}

} // namespace

std::optional<BraskSessionController::PromptResult> BraskSessionController::promptForPassword()
{
    const auto profile = attemptProfile();
    TvAlert alert = credentialAlert(QStringLiteral("Password Authentication"),
        QStringLiteral("Enter the password for user “%1” on “%2:%3”")
            .arg(profile->ssh_user(), profile->ssh_host(), QString::number(profile->ssh_port())),
        QStringLiteral("Remember this password in my keychain"));
    // The third member is true here; the interactive prompt passes !echo there, so it is set when
    // the input must not be shown.
    alert.fields = {TvAlertField{QStringLiteral("Password"), {}, true, {}}};
    return runPrompt(this, alert);
}

std::optional<BraskSessionController::PromptResult> BraskSessionController::promptForPassphrase()
{
    const auto key = privateKey();
    TvAlert alert = credentialAlert(QStringLiteral("Public-key Authentication"),
        QStringLiteral("Enter the passphrase for private key “%1”.").arg(key ? key->key_name() : QString()),
        QStringLiteral("Remember this passphrase in my keychain"));
    alert.fields = {TvAlertField{QStringLiteral("Passphrase for private key"), {}, true, {}}};
    return runPrompt(this, alert);
}

std::optional<BraskSessionController::PromptResult> BraskSessionController::promptForInteractiveName(
    const QString &name, const QString &instruction, const QList<BraskInteractivePrompt> &prompts)
{
    const auto profile = attemptProfile();
    QString informative = QStringLiteral("Remote host “%1:%2” requests following information for user “%3”.")
                              .arg(profile->ssh_host(), QString::number(profile->ssh_port()), profile->ssh_user());
    // Name and instruction are each appended on their own line, only when the server sent them.
    if (!name.isEmpty())
        informative = informative + QLatin1Char('\n') + name;
    if (!instruction.isEmpty())
        informative = informative + QLatin1Char('\n') + instruction;
    TvAlert alert = credentialAlert(QStringLiteral("Interactive Authentication"), informative,
        QStringLiteral("Remember interactive information in my keychain"));
    // One field per server prompt, in the server's order, so the answers line up with the prompts.
    for (const auto &prompt : prompts)
        alert.fields.push_back(TvAlertField{prompt.text, prompt.text, !prompt.echo, {}});
    return runPrompt(this, alert);
}
