#pragma once
#define IDD_TARGET   1
#define IDC_PROGRESS 123
#define IDC_STATUS   124
#define IDC_LATER    1000
#define IDM_INFO     0x0010
