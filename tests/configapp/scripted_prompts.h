#pragma once
// Answers the configuration utility's boxes from a script and records what was asked.
#include "dialog_prompts.h"

#include <QStringList>

#include <deque>
#include <functional>

class ScriptedPrompts : public DialogPrompts
{
public:
    std::deque<bool> answers;      // askYesNo; an empty queue answers No
    std::deque<QString> passwords; // askPassword; an empty queue dismisses
    std::deque<QString> texts;     // askText; an empty queue dismisses
    QString saveName;
    QStringList asked; // titles, in order
    QStringList told;  // texts of inform and warn, in order
    std::function<void()> onQuestion;

    bool askYesNo(QWidget*, const QString& title, const QString&) override
    {
        asked << title;
        if (onQuestion)
            onQuestion();
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void inform(QWidget*, const QString& title, const QString& text) override
    {
        asked << title;
        told << text;
    }
    void warn(QWidget*, const QString& title, const QString& text) override
    {
        asked << title;
        told << text;
    }
    QString askPassword(QWidget*, const QString& title, const QString& label,
                        bool* accepted) override
    {
        return next(passwords, title + " " + label, accepted);
    }
    QString askText(QWidget*, const QString& title, const QString& label, bool* accepted) override
    {
        return next(texts, title + " " + label, accepted);
    }
    QString askSaveFileName(QWidget*, const QString& caption, const QString&, const QString&,
                            const QString&) override
    {
        asked << caption;
        return saveName;
    }

private:
    QString next(std::deque<QString>& queue, const QString& what, bool* accepted)
    {
        asked << what;
        *accepted = !queue.empty();
        if (queue.empty())
            return {};
        QString t = queue.front();
        queue.pop_front();
        return t;
    }
};
