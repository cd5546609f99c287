#pragma once
// Every modal box the configuration utility shows goes through this seam, so that tests can
// answer them. QtDialogPrompts shows the real boxes.
#include <QString>

class QWidget;

class DialogPrompts
{
public:
    virtual ~DialogPrompts() = default;
    // A question with Yes and No, No the default; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // A masked, empty text input; `accepted` false when the user dismissed it.
    virtual QString askPassword(QWidget* parent, const QString& title, const QString& label,
                                bool* accepted) = 0;
    // The same with the text shown as typed.
    virtual QString askText(QWidget* parent, const QString& title, const QString& label,
                            bool* accepted) = 0;
    // The toolkit's own save-file dialog; empty when cancelled.
    virtual QString askSaveFileName(QWidget* parent, const QString& caption,
                                    const QString& proposed, const QString& filters,
                                    const QString& selectedFilter) = 0;
    // The toolkit's open-file dialog; empty when cancelled.
    virtual QString askOpenFileName(QWidget* parent, const QString& caption,
                                    const QString& proposed, const QString& filters);
};

class QtDialogPrompts : public DialogPrompts
{
public:
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    QString askPassword(QWidget* parent, const QString& title, const QString& label,
                        bool* accepted) override;
    QString askText(QWidget* parent, const QString& title, const QString& label,
                    bool* accepted) override;
    QString askSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                            const QString& filters, const QString& selectedFilter) override;
    QString askOpenFileName(QWidget* parent, const QString& caption, const QString& proposed,
                            const QString& filters) override;
};
