; The Windows installer (scripts/package-windows.sh runs makensis on it). Defines given there:
;   VERSION    the program's version
;   STAGE      the folder of the installed files
;   FILES      a script of the File commands that install the stage's files
;   REMOVE     a script of the Delete and RMDir commands that remove exactly those files
;   OUTFILE    the installer to write
;   ICON       the program's icon
; Installs for the current user without administrator rights; /AllUsers (run as administrator)
; installs for every user of the machine. /S runs silently, /D=FOLDER picks the folder.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define APP "zazirov"
!define APP_CN "发票重命名"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define PROGID "${APP}.invoice"

Name "${APP_CN} (${APP}) ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${APP} ${APP_CN}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_CN} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "AGPL-3.0-or-later"

Var AllUsers

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\invoice_renamer.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${APP_CN}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!macro OpenWith EXT
    WriteRegStr SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
    WriteRegStr SHCTX "Software\Classes\Applications\invoice_renamer.exe\SupportedTypes" "${EXT}" ""
!macroend

!macro UnOpenWith EXT
    DeleteRegValue SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}\OpenWithProgids"
    DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}"
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "本程序需要 64 位 Windows。" /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    StrCpy $AllUsers 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AllUsers" $R1
    ${IfNot} ${Errors}
        UserInfo::GetAccountType
        Pop $R2
        ${If} $R2 != "Admin"
            MessageBox MB_ICONSTOP "为所有用户安装需要以管理员身份运行安装程序。" /SD IDOK
            SetErrorLevel 740
            Quit
        ${EndIf}
        StrCpy $AllUsers 1
    ${EndIf}
    ${If} $AllUsers == 1
        SetShellVarContext all
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\${APP}"
        ${EndIf}
    ${Else}
        SetShellVarContext current
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${APP}"
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "${APP_CN}（必需）" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; Start menu and Send To (the latter is the installing user's own).
    CreateShortcut "$SMPROGRAMS\${APP_CN}.lnk" "$INSTDIR\invoice_renamer.exe"
    CreateShortcut "$SENDTO\${APP_CN}.lnk" "$INSTDIR\invoice_renamer.exe"

    ; "Open with" for every kind of file the program reads; the default program stays as it is.
    WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "${APP_CN}"
    WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\invoice_renamer.exe,0"
    WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\invoice_renamer.exe" "%1"'
    WriteRegStr SHCTX "Software\Classes\Applications\invoice_renamer.exe" "FriendlyAppName" "${APP_CN}"
    WriteRegStr SHCTX "Software\Classes\Applications\invoice_renamer.exe\shell\open\command" "" '"$INSTDIR\invoice_renamer.exe" "%1"'
    !insertmacro OpenWith .pdf
    !insertmacro OpenWith .ofd
    !insertmacro OpenWith .jpg
    !insertmacro OpenWith .jpeg
    !insertmacro OpenWith .png
    !insertmacro OpenWith .tif
    !insertmacro OpenWith .tiff
    !insertmacro OpenWith .bmp

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP_CN} (${APP})"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${APP}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\invoice_renamer.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AllUsers" $AllUsers
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "桌面快捷方式" SecDesktop
    CreateShortcut "$DESKTOP\${APP_CN}.lnk" "$INSTDIR\invoice_renamer.exe"
SectionEnd

Section /o "用本程序打开 .ofd 文件" SecOfd
    ; Only with the user's consent, and only the .ofd type: PDFs and images keep their viewer.
    ReadRegStr $0 SHCTX "Software\Classes\.ofd" ""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "PreviousOfd" "$0"
    WriteRegStr SHCTX "Software\Classes\.ofd" "" "${PROGID}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "程序本身、开始菜单项、“发送到”菜单项和“打开方式”中的条目。"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "在桌面上放一个快捷方式。"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecOfd} "双击 .ofd 发票时用本程序打开。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
    SetRegView 64
    ; The mode of the install, from the registry entry of whichever install this uninstaller is.
    StrCpy $AllUsers 0
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        StrCpy $AllUsers 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    !include "${REMOVE}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    Delete "$SMPROGRAMS\${APP_CN}.lnk"
    Delete "$DESKTOP\${APP_CN}.lnk"
    ; Send To belongs to the user who installed.
    SetShellVarContext current
    Delete "$SENDTO\${APP_CN}.lnk"
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${EndIf}

    ; .ofd goes back to what it was, unless something else took it over since.
    ReadRegStr $0 SHCTX "Software\Classes\.ofd" ""
    ${If} $0 == "${PROGID}"
        ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "PreviousOfd"
        ${If} $1 == ""
            DeleteRegValue SHCTX "Software\Classes\.ofd" ""
        ${Else}
            WriteRegStr SHCTX "Software\Classes\.ofd" "" $1
        ${EndIf}
    ${EndIf}
    !insertmacro UnOpenWith .pdf
    !insertmacro UnOpenWith .ofd
    !insertmacro UnOpenWith .jpg
    !insertmacro UnOpenWith .jpeg
    !insertmacro UnOpenWith .png
    !insertmacro UnOpenWith .tif
    !insertmacro UnOpenWith .tiff
    !insertmacro UnOpenWith .bmp
    DeleteRegKey SHCTX "Software\Classes\${PROGID}"
    DeleteRegKey SHCTX "Software\Classes\Applications\invoice_renamer.exe"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    ; The user's settings and undo journal stay unless the user asks (never in a silent run).
    MessageBox MB_YESNO|MB_DEFBUTTON2 "是否同时删除您的设置和撤销记录？" /SD IDNO IDNO keep
    SetShellVarContext current
    RMDir /r "$APPDATA\${APP}"
    keep:
SectionEnd

