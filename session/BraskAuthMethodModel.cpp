/*
 * Turns any accepted spelling of an SSH authentication method name into one canonical name, a
 * display name and a type, by lowercasing it and searching a fixed table of forms. Objects are
 * built through withDictionary, whose didSetValuesFromDictionary hook does the lookup and refuses
 * names outside the table, so a method that is made always carries a canonical name. Three shared
 * objects, one per method, are made lazily and moved to the application's thread.
 * mappingDictionary and the JSON array transformer for lists of names build on these objects and
 * on methodWithName.
 */
#include "session/BraskAuthMethodModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>

namespace {

// One table row: the canonical name that is written back into method_name, its type, the display
// name, and every lowercase spelling that matches it.
struct MethodForm
{
    const char *canonical;
    qint64 type;
    const char *localized;
    // The entries must be lowercase, because the name is lowercased before contains() compares it
    // with them.
    QStringList forms;
};

// In the order the forms are tried.
const QList<MethodForm> &methodForms()
{
    // A function-local static, so the table is built once on first use, and the language makes
    // that initialisation thread-safe.
    static const QList<MethodForm> forms = {
        {"password", BraskAuthMethodModel::Password, "Password", {"password"}},
        {"keyboard-interactive", BraskAuthMethodModel::KeyboardInteractive, "Interactive",
            {"interactive", "keyboard-interactive", "keyboardinteractive", "keyboard interactive", "kbd interactive",
                "kbd-interactive", "kbdinteractive"}},
        {"publickey", BraskAuthMethodModel::PublicKey, "Public-key", {"publickey", "public-key", "public key"}},
    };
    return forms;
}

// Every caller passes a canonical name, so methodWithName yields an object here and the
// dereference that follows holds.
std::shared_ptr<BraskAuthMethodModel> makeShared(const char *name)
{
    auto method = BraskAuthMethodModel::methodWithName(QString::fromLatin1(name));
    // The first caller may be an engine thread that ends later; the shared objects belong to the main thread.
    if (QCoreApplication *app = QCoreApplication::instance(); app && method->thread() != app->thread())
        method->moveToThread(app->thread());
    return method;
}

} // namespace

BraskAuthMethodModel::BraskAuthMethodModel() = default;

QList<BraskModelProperty> BraskAuthMethodModel::modelProperties() const
{
    static const QList<BraskModelProperty> properties = {{QStringLiteral("method_name"), BraskModelProperty::Text}};
    return properties;
}

QMap<QString, QString> BraskAuthMethodModel::JSONKeyPathsByPropertyKey() const
{
    return {{QStringLiteral("method_name"), QStringLiteral("method_name")}};
}

bool BraskAuthMethodModel::didSetValuesFromDictionary(TvStatus *error)
{
    // Lowercasing makes the match case-blind. "Public Key" becomes "public key", which is in the
    // publickey row, so method_name is rewritten to "publickey", the display name to "Public-key"
    // and the type to 1.
    const QString name = method_name().toLower();
    // No name means no method; returning false refuses the object.
    if (name.isEmpty())
        return false;
    for (const MethodForm &form : methodForms()) {
        if (form.forms.contains(name)) {
            // Writing the canonical name back means saved data and mappingDictionary only ever see
            // the three canonical spellings.
            setMethod_name(QString::fromLatin1(form.canonical));
            m_localizedMethodName = QString::fromLatin1(form.localized);
            m_methodType = form.type;
            return true;
        }
    }
    // A name found in no row, such as "hostbased", is refused; as the header states,
    // initWithDictionary then yields no method and no error.
    return false;
}

std::shared_ptr<BraskAuthMethodModel> BraskAuthMethodModel::initWithDictionary(
    const QVariantMap &values, TvStatus *error)
{
    return withDictionary<BraskAuthMethodModel>(values, error);
}

std::shared_ptr<BraskAuthMethodModel> BraskAuthMethodModel::methodWithName(const QString &name)
{
    return initWithDictionary({{QStringLiteral("method_name"), name}});
}

std::shared_ptr<BraskAuthMethodModel> BraskAuthMethodModel::sharedPasswordAutheMethod()
{
    // Each shared object is a function-local static, made on the first call from whichever thread
    // makes it and then returned to every later caller.
    static const std::shared_ptr<BraskAuthMethodModel> method = makeShared("password");
    return method;
}

std::shared_ptr<BraskAuthMethodModel> BraskAuthMethodModel::sharedPublickeyAutheMethod()
{
    static const std::shared_ptr<BraskAuthMethodModel> method = makeShared("publickey");
    return method;
}

std::shared_ptr<BraskAuthMethodModel> BraskAuthMethodModel::sharedInteractiveAutheMethod()
{
    static const std::shared_ptr<BraskAuthMethodModel> method = makeShared("keyboard-interactive");
    return method;
}

QMap<QString, qint64> BraskAuthMethodModel::mappingDictionary()
{
    // The keys are the canonical names of the shared objects, so the map holds three entries, kept
    // in QMap's key order.
    QMap<QString, qint64> mapping;
    for (const auto &method :
        {sharedInteractiveAutheMethod(), sharedPublickeyAutheMethod(), sharedPasswordAutheMethod()})
        mapping.insert(method->method_name(), method->methodType());
    return mapping;
}

BraskValueTransformer BraskAuthMethodModel::authMethodArrayTransformer()
{
    BraskValueTransformer transformer;
    transformer.forward = [](const QJsonValue &json) -> TvResult<QVariant> {
        if (!json.isArray())
            return TvError::make(BraskJSONErrorDomain, BraskJSONErrorWrongKind,
                QStringLiteral("expected a list of method names, found %1").arg(BraskJSONKindName(json)));
        BraskModelList methods;
        const QJsonArray names = json.toArray();
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QJsonValue element = names.at(i);
            // Null elements are skipped rather than refused, so [null, "password"] reads as one
            // method.
            if (element.isNull())
                continue;
            if (!element.isString())
                return TvError::make(BraskJSONErrorDomain, BraskJSONErrorWrongKind,
                    QStringLiteral("item %1 is %2, not a method name")
                        .arg(QString::number(i + 1), BraskJSONKindName(element)));
            // A text outside the table gives no object and is dropped without an error, so
            // ["password", "foo"] also yields one method. Each method kept here is a new object,
            // not a shared one.
            if (auto method = methodWithName(element.toString()))
                methods.append(method);
        }
        return QVariant::fromValue(methods);
    };
    transformer.reverse = [](const QVariant &value) -> TvResult<QJsonValue> {
        QJsonArray names;
        for (const BraskModelPtr &element : value.value<BraskModelList>()) {
            // Null list entries and methods without a name write nothing, so the array holds only
            // canonical names.
            const QString name = element ? element->textValue(QStringLiteral("method_name")) : QString();
            if (!name.isEmpty())
                names.append(name);
        }
        return QJsonValue(names);
    };
    return transformer;
}
