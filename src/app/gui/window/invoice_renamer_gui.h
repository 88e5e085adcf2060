#pragma once

#include "dialog_provider.h"

#include <QObject>
#include <memory>

class QMainWindow;

namespace invoice_renamer_gui {

class DetailsPart;
class ExportPart;
class FileAdder;
class HelpPart;
class ListPart;
class Naming;
class OutsideChanges;
class RegisterPart;
class RulesPart;
class RunPart;
class Session;
class SettingsPart;
class WindowShell;
class WorkQueue;

// The window's controller: creates the parts of the main window it is given and connects
// them. The parts share one Session (the engine, the list, whether names are current) and one
// WorkQueue (every worker thread and the calls they post back); each owns its widgets.
class InvoiceRenamerGUI : public QObject {
    Q_OBJECT

public:
    // Without a dialog provider the system's pickers and message boxes are used.
    explicit InvoiceRenamerGUI(QMainWindow *root, std::unique_ptr<DialogProvider> dialogs = {});
    // Stops the workers: the file in hand is finished, nothing after it is started.
    ~InvoiceRenamerGUI() override;

    InvoiceRenamerGUI(const InvoiceRenamerGUI &) = delete;
    InvoiceRenamerGUI &operator=(const InvoiceRenamerGUI &) = delete;

    Session &session() const { return *session_; }
    WorkQueue &work() const { return *work_; }
    WindowShell &shell() const { return *shell_; }
    Naming &naming() const { return *naming_; }
    ListPart &list() const { return *list_; }
    FileAdder &adder() const { return *adder_; }
    RulesPart &rules() const { return *rules_; }
    RunPart &run() const { return *run_; }
    ExportPart &exporter() const { return *exporter_; }
    DetailsPart &details() const { return *details_; }
    HelpPart &help() const { return *help_; }
    OutsideChanges &outside() const { return *outside_; }
    SettingsPart &settings() const { return *settings_; }
    RegisterPart &filings() const { return *filings_; }

private:
    QMainWindow *root_;
    std::unique_ptr<DialogProvider> dialogs_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<WorkQueue> work_;
    std::unique_ptr<WindowShell> shell_;
    std::unique_ptr<Naming> naming_;
    std::unique_ptr<ListPart> list_;
    std::unique_ptr<FileAdder> adder_;
    std::unique_ptr<RulesPart> rules_;
    std::unique_ptr<RunPart> run_;
    std::unique_ptr<ExportPart> exporter_;
    std::unique_ptr<DetailsPart> details_;
    std::unique_ptr<HelpPart> help_;
    std::unique_ptr<OutsideChanges> outside_;
    std::unique_ptr<SettingsPart> settings_;
    std::unique_ptr<RegisterPart> filings_;
};

} // namespace invoice_renamer_gui
