/*
 * Builds the About preferences pane as one vertical column: icon, title, version and summary, then
 * a centred row with the feedback and rate buttons. Each button is enabled only when its link in
 * the MorvaneSupportLinks copy held by the pane is valid, and a click opens that link through
 * MorvaneSupportLinks::open. Every visible string except the product name goes through the
 * "AboutPreferences" translation context.
 */
#include "app/preferences/AboutPreferencesViewController.h"

#include "app/toolkit/MorvaneImages.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString localized(const char *text)
{
    // With no translation loaded, Qt returns the source text unchanged.
    return QCoreApplication::translate("AboutPreferences", text);
}

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}
} // namespace

AboutPreferencesViewController::AboutPreferencesViewController(MorvaneSupportLinks links, QWidget *parent)
    : TvPreferencePane(parent), m_links(std::move(links))
{
    // The pane's object name is its identifier, "AboutPreferences".
    setObjectName(identifier());

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconImageView"));
    icon->setPixmap(MorvaneImageNamed(MorvaneImage::Application).pixmap(QSize(96, 96)));
    icon->setAlignment(Qt::AlignHCenter);

    m_title = plainLabel(QStringLiteral("Morvane"), QStringLiteral("titleTextField"), this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    // The version comes from QCoreApplication::applicationVersion; if none was set, the label
    // reads "Version " with nothing after it.
    m_version = plainLabel(
        localized("Version %1").arg(QCoreApplication::applicationVersion()), QStringLiteral("versionTextField"), this);
    // Selectable, so the version can be copied with the mouse.
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *summary = plainLabel(
        localized("Opens your SSH tunnels and keeps them open."), QStringLiteral("creditsTextField"), this);
    // Disabled, so the summary draws greyed like secondary text.
    summary->setEnabled(false);

    m_feedback = new QPushButton(localized("Send Feedback…"), this);
    m_feedback->setObjectName(QStringLiteral("feedbackButton"));
    m_feedback->setEnabled(m_links.feedbackMail().isValid());
    // The lambda reads m_links at click time, so it uses the pane's own copy of the links.
    connect(m_feedback, &QPushButton::clicked, this, [this] { MorvaneSupportLinks::open(m_links.feedbackMail()); });

    m_rateUs = new QPushButton(localized("Rate Morvane…"), this);
    m_rateUs->setObjectName(QStringLiteral("rateUsButton"));
    m_rateUs->setEnabled(m_links.storePage().isValid());
    connect(m_rateUs, &QPushButton::clicked, this, [this] { MorvaneSupportLinks::open(m_links.storePage()); });

    auto *buttons = new QHBoxLayout;
    // Stretches on both sides keep the two buttons centred at any pane width.
    buttons->addStretch();
    buttons->addWidget(m_feedback);
    buttons->addWidget(m_rateUs);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(6);
    layout->addWidget(icon);
    layout->addWidget(m_title);
    layout->addWidget(m_version);
    layout->addWidget(summary);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // The column never gets narrower than 460 px.
    setMinimumWidth(460);
}

QIcon AboutPreferencesViewController::toolbarItemImage() const
{
    return MorvaneImageNamed(MorvaneImage::PreferencesAbout);
}

QString AboutPreferencesViewController::toolbarItemLabel() const
{
    return localized("About");
}
