#pragma once
// Identifiers of the program's resources.

// Dialogs
#define IDD_ABOUTBOX            100
#define IDD_DOWNLOADER_DIALOG   105

// Icon and bitmap
#define IDI_DOWNLOADER          122
#define IDB_BANNER              130

// Controls of the download dialog
#define IDC_PROGRESS            123
#define IDC_FILE_STATUS         124
#define IDC_TOTAL_STATUS        125
#define IDC_HEADER              126
#define IDC_BANNER              127

// System-menu command of the about box
#define IDM_ABOUTBOX            0x0010

// Timer of the download dialog
#define IDT_DOWNLOAD            100

// Strings
#define IDS_ABOUTBOX            101
#define IDS_APP_NAME            104
#define IDS_ERROR_CAPTION       106
#define IDS_ERR_FIREWALL        108
#define IDS_ERR_CONNECTION      109
#define IDS_DOWNLOADING         111
#define IDS_ERR_READING         112
#define IDS_ERR_OPENING         113
#define IDS_TOTAL_PROGRESS      114
#define IDS_FILE_PROGRESS       115
#define IDS_ERR_STARTING        116
#define IDS_CANCELED            117
#define IDS_ERR_DOWNLOADING     118
#define IDS_LOW_DISK            120
#define IDS_UNKNOWN_PRODUCT     129
#define IDS_TEXT_COLOR          131
#define IDS_BAD_FILENAME        132
#define IDS_BASE_URL            133
#define IDS_TITLE_FORMAT        134
#define IDS_RETRY_INSTALLER     135
#define IDS_COMPLETE_CAPTION    137
#define IDS_COMPLETE_TEXT       138

// Product table: rows "code,Product name"
#define IDS_PRODUCT_FIRST       300
#define IDS_PRODUCT_LAST        317
