// The texts in which the import and the export wizard differ; everything
// else of the two wizards is the same.
#pragma once

struct QzibExchangeTexts {
    bool exporting;
    const char* windowTitle;
    const char* startSubTitle;
    const char* csvChoice;
    const char* xmlChoice;
    const char* csvTitle;
    const char* csvSubTitle;
    const char* csvChooserCaption;
    const char* xmlTitle;
    const char* xmlSubTitle;
    const char* xmlChooserCaption;

    static const QzibExchangeTexts& importTexts();
    static const QzibExchangeTexts& exportTexts();
};
