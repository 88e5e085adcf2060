; The Windows installer (scripts/package-windows.sh runs makensis on it). Defines given there:
;   VERSION    the program's version
;   STAGE      the folder of the installed files
;   FILES      a script of the File commands that install the stage's files
;   REMOVE     a script of the Delete and RMDir commands that remove exactly those files
;   OUTFILE    the installer to write
;   ICON       the program's icon
;   LICENCE    the licence page's text: a Chinese summary above the AGPL's full text
;   PUBLISHER  who publishes this build
;   URL        the project's address (may be empty: then none is stated)
; Installs for the current user without administrator rights; /AllUsers (run as administrator)
; installs for every user of the machine. /S runs silently, /D=FOLDER picks the folder;
; /Desktop and /FolderMenu choose those parts in a silent run too.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define APP "zazirov"
; One name in the Start menu, on the shortcuts, in the installer and in the list of installed
; programs, so that a user links them to the window (whose title is "zazirov").
!define FULLNAME "zazirov 发票重命名"
; The window's program: a name that says which file to double-click. The command line stays
; invoice_renamer_cli.exe.
!define GUI_EXE "发票重命名.exe"
!define OLD_GUI_EXE "invoice_renamer.exe"
!define OLD_NAME "发票重命名"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define PROGID "${APP}.invoice"
!define FOLDER_VERB "Software\Classes\Directory\shell\${APP}"
!define BACKGROUND_VERB "Software\Classes\Directory\Background\shell\${APP}"

Name "${FULLNAME} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${FULLNAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${FULLNAME}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${FULLNAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "AGPL-3.0-or-later"

Var AllUsers
Var StartMenuFolder

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${GUI_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${FULLNAME}"
!insertmacro MUI_PAGE_WELCOME
; Chinese's own page text names the button "我同意", which reads "我接受": the text says what the
; button says.
!define MUI_LICENSEPAGE_TEXT_TOP "先是许可证的中文摘要，下面是具有法律效力的英文全文。"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "如果您接受许可证的条款，请点击“我接受(I)”继续安装。您必须接受许可证才能安装 $(^NameDA)。"
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_STARTMENUPAGE_DEFAULTFOLDER "${FULLNAME}"
!define MUI_STARTMENUPAGE_REGISTRY_ROOT SHCTX
!define MUI_STARTMENUPAGE_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_STARTMENUPAGE_REGISTRY_VALUENAME "StartMenuFolder"
!insertmacro MUI_PAGE_STARTMENU Application $StartMenuFolder
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!macro OpenWith EXT
    WriteRegStr SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
    WriteRegStr SHCTX "Software\Classes\Applications\${GUI_EXE}\SupportedTypes" "${EXT}" ""
!macroend

!macro UnOpenWith EXT
    DeleteRegValue SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}\OpenWithProgids"
    DeleteRegKey /ifempty SHCTX "Software\Classes\${EXT}"
!macroend

Section "${FULLNAME}（必需）" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    ; What an earlier version installed under other names.
    Delete "$INSTDIR\${OLD_GUI_EXE}"
    Delete "$SMPROGRAMS\${OLD_NAME}.lnk"
    Delete "$DESKTOP\${OLD_NAME}.lnk"
    DeleteRegKey SHCTX "Software\Classes\Applications\${OLD_GUI_EXE}"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The Start menu folder with the program and its uninstaller.
    !insertmacro MUI_STARTMENU_WRITE_BEGIN Application
        CreateDirectory "$SMPROGRAMS\$StartMenuFolder"
        CreateShortcut "$SMPROGRAMS\$StartMenuFolder\${FULLNAME}.lnk" "$INSTDIR\${GUI_EXE}"
        CreateShortcut "$SMPROGRAMS\$StartMenuFolder\卸载 ${FULLNAME}.lnk" "$INSTDIR\uninstall.exe"
    !insertmacro MUI_STARTMENU_WRITE_END
    ; Send To is the installing user's own.
    SetShellVarContext current
    Delete "$SENDTO\${OLD_NAME}.lnk"
    CreateShortcut "$SENDTO\${FULLNAME}.lnk" "$INSTDIR\${GUI_EXE}"
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${EndIf}

    ; "Open with" for every kind of file the program reads; the default program stays as it is.
    ; Each selected file starts the program once; the running window takes them all.
    WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "${FULLNAME} 发票"
    WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\${GUI_EXE},0"
    WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${GUI_EXE}" "%1"'
    WriteRegStr SHCTX "Software\Classes\Applications\${GUI_EXE}" "FriendlyAppName" "${FULLNAME}"
    WriteRegStr SHCTX "Software\Classes\Applications\${GUI_EXE}\shell\open\command" "" '"$INSTDIR\${GUI_EXE}" "%1"'
    !insertmacro OpenWith .pdf
    !insertmacro OpenWith .ofd
    !insertmacro OpenWith .jpg
    !insertmacro OpenWith .jpeg
    !insertmacro OpenWith .png
    !insertmacro OpenWith .tif
    !insertmacro OpenWith .tiff
    !insertmacro OpenWith .bmp

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${FULLNAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    !if "${URL}" != ""
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "${URL}"
    !endif
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${GUI_EXE},0"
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
    CreateShortcut "$DESKTOP\${FULLNAME}.lnk" "$INSTDIR\${GUI_EXE}"
SectionEnd

Section /o "文件夹右键菜单“用发票重命名打开”" SecFolder
    ; On a folder and on a folder's background: the folder's invoices, subfolders included.
    WriteRegStr SHCTX "${FOLDER_VERB}" "" "用发票重命名打开"
    WriteRegStr SHCTX "${FOLDER_VERB}" "Icon" "$INSTDIR\${GUI_EXE},0"
    WriteRegStr SHCTX "${FOLDER_VERB}\command" "" '"$INSTDIR\${GUI_EXE}" "%1"'
    WriteRegStr SHCTX "${BACKGROUND_VERB}" "" "用发票重命名打开"
    WriteRegStr SHCTX "${BACKGROUND_VERB}" "Icon" "$INSTDIR\${GUI_EXE},0"
    WriteRegStr SHCTX "${BACKGROUND_VERB}\command" "" '"$INSTDIR\${GUI_EXE}" "%V"'
SectionEnd

Section /o "用本程序打开 .ofd 文件" SecOfd
    ; Only with the user's consent, and only the .ofd type: PDFs and images keep their viewer.
    ReadRegStr $0 SHCTX "Software\Classes\.ofd" ""
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "PreviousOfd" "$0"
    WriteRegStr SHCTX "Software\Classes\.ofd" "" "${PROGID}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "程序本身、开始菜单中的文件夹、“发送到”菜单项和“打开方式”中的条目。"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "在桌面上放一个快捷方式。"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecFolder} "在文件夹和文件夹空白处的右键菜单中加入“用发票重命名打开”，打开其中（含子文件夹）的全部发票。"
    !insertmacro MUI_DESCRIPTION_TEXT ${SecOfd} "双击 .ofd 发票时用本程序打开。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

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
    ; The optional parts, chosen on the command line for a silent run.
    ClearErrors
    ${GetOptions} $R0 "/Desktop" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecDesktop} ${SF_SELECTED}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/FolderMenu" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecFolder} ${SF_SELECTED}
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

    !insertmacro MUI_STARTMENU_GETFOLDER Application $StartMenuFolder
    ${If} $StartMenuFolder != ""
        Delete "$SMPROGRAMS\$StartMenuFolder\${FULLNAME}.lnk"
        Delete "$SMPROGRAMS\$StartMenuFolder\卸载 ${FULLNAME}.lnk"
        RMDir "$SMPROGRAMS\$StartMenuFolder"
    ${EndIf}
    Delete "$DESKTOP\${FULLNAME}.lnk"
    ; Send To belongs to the user who installed.
    SetShellVarContext current
    Delete "$SENDTO\${FULLNAME}.lnk"
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${EndIf}
    DeleteRegKey SHCTX "${FOLDER_VERB}"
    DeleteRegKey SHCTX "${BACKGROUND_VERB}"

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
    DeleteRegKey SHCTX "Software\Classes\Applications\${GUI_EXE}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

    ; The user's settings and undo journal stay unless the user asks (never in a silent run).
    MessageBox MB_YESNO|MB_DEFBUTTON2 "是否同时删除您的设置和撤销记录？" /SD IDNO IDNO keep
    SetShellVarContext current
    RMDir /r "$APPDATA\${APP}"
    keep:
SectionEnd

