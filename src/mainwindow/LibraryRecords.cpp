/*
 * Global instances of the current plate, folder and reply, the batch flag, the tree's view state
 * and the hover preview.
 */
#include "mainwindow/LibraryRecords.h"

Tpalterecord CurPlate;
Tfolderrecord CurFolder;
Tcontentrecord CurContent;
bool BatchMode = false;
int LocatedRecNo = 0;
int ContentRowCount = 0;
bool TreeExpanded = false;
QString sMoveContentNo;
QStringList CollapseFolderList;

QString s_PlateNo;
int SelectedPlateIndex = -1;

THoverPreviewState HoverPreview;
