#pragma once

#include "invoice_data.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;

namespace invoice_renamer_gui {

struct FileListItem;
class PictureCanvas;

// A recognised field's place on its picture, as the details draw it.
struct PictureBox {
    QRectF rect;   // in the record's picture pixels (`RecognisedPage`)
    QString label; // the field's short name: 销售方, 价税合计, ...
    bool doubtful = false;
    QString tooltip; // the field, its confidence and, for a doubtful one, why
};

// What the details show of an invoice read as a picture.
struct PictureDetails {
    std::string path;
    invoice_parser::RecognisedPage page;
    std::vector<PictureBox> boxes;
    // The detail lines whose value is doubtful, by their label, with why.
    std::map<QString, QString> doubts;
};

// For a photo, a scan, or a PDF or OFD read as pictures: its boxes and doubts. Nothing for an
// invoice read from its text.
std::optional<PictureDetails> entry_picture(const FileListItem &entry);

// The picture the boxes stand in, or why there is none.
struct LoadedPicture {
    QImage image;
    QString refusal;
};

// The file's first page as the reader saw it: decoded within the reader's bounds, turned upright
// and straightened as `page` says. Takes a moment on a large photo: called on a worker thread.
LoadedPicture load_details_picture(const std::string &path,
                                   const invoice_parser::RecognisedPage &page);

// The picture of the details with its fields' boxes: fitted to its room at first, zoomed with
// Ctrl and the wheel, the buttons or Ctrl+= / Ctrl+- / Ctrl+0, moved by dragging or the scroll
// bars. Shows "正在载入图像…" until `show_picture`.
class DetailsPicture : public QWidget {
    Q_OBJECT

public:
    DetailsPicture(PictureDetails details, QWidget *parent);

    void show_picture(LoadedPicture picture);

    const QImage &image() const { return image_; }
    const std::vector<PictureBox> &boxes() const { return details_.boxes; }
    const PictureDetails &details() const { return details_; }
    // Shown pixels per picture pixel, and whether the picture follows its room's size.
    double zoom() const { return zoom_; }
    bool fitting() const { return fitting_; }
    QString status_text() const;
    // The box on the canvas, in its pixels, at the present zoom.
    QRectF shown_rect(const PictureBox &box) const;

    void zoom_in();
    void zoom_out();
    void fit();
    void actual_size();
    // Zooms by `factor` keeping the picture's point under `anchor` (viewport pixels) still.
    void zoom_by(double factor, QPointF anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class PictureCanvas;
    void set_zoom(double zoom, QPointF anchor);
    double fit_zoom() const;
    void update_zoom_label();

    PictureDetails details_;
    QImage image_;
    double box_scale_ = 1; // picture pixels per record pixel
    double zoom_ = 1;
    bool fitting_ = true;
    QScrollArea *scroll_ = nullptr;
    PictureCanvas *canvas_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *zoom_label_ = nullptr;
    QWidget *tools_ = nullptr;
    QLabel *legend_ = nullptr;
};

} // namespace invoice_renamer_gui
