#pragma once

#include "app/preferences/TvPreferencePane.h"
#include "app/toolkit/MorvaneSupportLinks.h"

class QLabel;
class QPushButton;

// The About pane: the application's icon, name and version, and the feedback and store-page links of the
// build (a button whose link is not configured is disabled).
class AboutPreferencesViewController : public TvPreferencePane
{
    Q_OBJECT

public:
    explicit AboutPreferencesViewController(
        MorvaneSupportLinks links = MorvaneSupportLinks::fromBuild(), QWidget *parent = nullptr);

    QString identifier() const override { return QStringLiteral("AboutPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;

    QLabel *titleTextField() const { return m_title; }
    QLabel *versionTextField() const { return m_version; }
    QPushButton *feedbackButton() const { return m_feedback; }
    QPushButton *rateUsButton() const { return m_rateUs; }

private:
    MorvaneSupportLinks m_links;
    QLabel *m_title = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_feedback = nullptr;
    QPushButton *m_rateUs = nullptr;
};
