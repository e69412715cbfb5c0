#pragma once

#include "app/toolkit/TvFileChooser.h"

// Open and save panels as Qt file dialogs, window-modal to the asking window.
class TvQtFileChooser : public TvFileChooser
{
public:
    void begin(QWidget *window, const TvFileChooserRequest &request, Completion completion) override;
};
