/*
 * Clear, point 1 and point 2 buttons record their choice and accept the dialog; exit rejects it.
 */
#include "distance_dialog.h"
#include "ui_distance_dialog.h"

DistanceDialog::DistanceDialog(QWidget *parent) : QDialog(parent), ui(new Ui::DistanceDialog)
{
    ui->setupUi(this);
}

DistanceDialog::~DistanceDialog() = default;

void DistanceDialog::finish(int choice)
{
    result = choice;
    accept();
}

void DistanceDialog::on_btn_clear_clicked()
{
    finish(Clear);
}

void DistanceDialog::on_btn_point1_clicked()
{
    finish(Point1);
}

void DistanceDialog::on_btn_point2_clicked()
{
    finish(Point2);
}

void DistanceDialog::on_btn_exit_clicked()
{
    // Rejected without a choice: getResult still returns None.
    reject();
}
