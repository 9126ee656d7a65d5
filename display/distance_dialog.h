// Asks what to do next in a distance measurement on the map: clear it, or pick point 1 or point 2
// with the next click.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui
{
class DistanceDialog;
}

class DistanceDialog : public QDialog
{
    Q_OBJECT

public:
    // what an accepted dialog asks for
    enum Result { None = 0, Clear = 1, Point1 = 2, Point2 = 3 };

    explicit DistanceDialog(QWidget *parent = nullptr);
    ~DistanceDialog() override;

    int getResult() const { return result; }

private slots:
    void on_btn_clear_clicked();
    void on_btn_point1_clicked();
    void on_btn_point2_clicked();
    void on_btn_exit_clicked();

private:
    void finish(int choice);

    std::unique_ptr<Ui::DistanceDialog> ui;
    int result = None;
};
