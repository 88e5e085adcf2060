/*
 * Stands in for real dialogs in the window tests: a test queues answers first, runs the action,
 * then reads what was asked. Each question is recorded in one shared list before its answer is
 * taken from the front of the queue for its type, so the record holds even when no answer was
 * queued. Notices are recorded in the same list and need no answer.
 */
#pragma once

#include "dialog_provider.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

// Answers the window's questions from queues and records what it showed.
class ScriptedDialogs : public invoice_renamer_gui::DialogProvider {
public:
    struct Shown {
        QString kind; // "info", "warning", "question", "files", "folder", "save"
        QString title;
        QString text;
    };

    // One entry answers one dialog, so several files picked together are a single QStringList.
    std::deque<QStringList> file_answers;
    std::deque<QString> folder_answers;
    std::deque<QString> save_answers;
    std::deque<bool> yes_no_answers;
    std::deque<int> choice_answers; // the index of the button chosen; -1 closes
    std::deque<QString> text_answers;
    QStringList last_choices;
    // Called while a question is up, before it is answered: what happens meanwhile.
    std::function<void()> while_asking;
    std::vector<Shown> shown;
    QStringList opened_folders;
    QStringList opened_files;

    QStringList open_file_names(QWidget *, const QString &title, const QString &filters) override {
        shown.push_back({"files", title, filters});
        return take(file_answers, QStringList());
    }
    QString save_file_name(QWidget *, const QString &title, const QString &suggested,
                           const QString &filters) override {
        // Suggested path and filters share the text, joined by "|"; a test can match the path with
        // startsWith(path + "|").
        shown.push_back({"save", title, suggested + "|" + filters});
        return take(save_answers, QString());
    }
    QString existing_directory(QWidget *, const QString &title) override {
        shown.push_back({"folder", title, {}});
        return take(folder_answers, QString());
    }
    bool ask_yes_no(QWidget *, const QString &title, const QString &text) override {
        shown.push_back({"question", title, text});
        // Emptied before it is called, so it runs for one question only, and a question asked from
        // inside it does not call it again. The answer is taken afterwards, so the callback can
        // still queue it.
        if (while_asking)
            std::exchange(while_asking, nullptr)();
        return take(yes_no_answers, false);
    }
    int ask_choice(QWidget *, const QString &title, const QString &text,
                   const QStringList &buttons) override {
        shown.push_back({"choice", title, text});
        last_choices = buttons;
        return take(choice_answers, -1);
    }
    QString ask_text(QWidget *, const QString &title, const QString &label,
                     const QString &) override {
        shown.push_back({"text", title, label});
        return take(text_answers, QString());
    }
    void show_info(QWidget *, const QString &title, const QString &text) override {
        shown.push_back({"info", title, text});
    }
    void show_warning(QWidget *, const QString &title, const QString &text) override {
        shown.push_back({"warning", title, text});
    }
    // Kept apart from the dialogs: count_shown and last_shown do not see these.
    void open_folder(const QString &folder) override { opened_folders << folder; }
    void open_file(const QString &file) override { opened_files << file; }

    // The last dialog of this kind shown, or null; how many were.
    const Shown *last_shown(const QString &kind) const {
        // Searched from the newest back. The pointer leads into the vector, so the next dialog
        // recorded may invalidate it.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }
    int count_shown(const QString &kind) const {
        return static_cast<int>(std::count_if(shown.begin(), shown.end(),
                                              [&](const Shown &s) { return s.kind == kind; }));
    }

private:
    // An empty queue gives the fallback instead of failing: with {true} queued, the first yes/no
    // question gets true, the second false.
    template <class T> static T take(std::deque<T> &queue, T fallback) {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};
