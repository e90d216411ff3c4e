; The installer's and uninstaller's own Thai texts; NSIS's Thai language file gives the rest.

LangString DesktopShortcutName ${LANG_THAI} "ทางลัดบนเดสก์ท็อป"
; NSIS's own welcome text runs past the page's edge in Thai: a shorter one of ours.
LangString WelcomeText ${LANG_THAI} "โปรแกรมนี้จะติดตั้ง Zuvo ${ZUVO_VERSION} ตัวเปิดเกมของร้าน Zuvo ลงในเครื่องนี้ สำหรับผู้ใช้คนนี้เท่านั้น ไม่ต้องใช้สิทธิ์ผู้ดูแลระบบ$\r$\n$\r$\nถ้า Zuvo เปิดอยู่ ปิดก่อนติดตั้ง$\r$\n$\r$\nกด ต่อไป เพื่อเริ่ม"
LangString ProgramName ${LANG_THAI} "ตัวเปิดเกม Zuvo"
LangString RunZuvo ${LANG_THAI} "เปิด Zuvo เลย"
LangString ZuvoRunning ${LANG_THAI} "Zuvo กำลังเปิดอยู่$\r$\nปิด Zuvo ก่อน แล้วลองอีกครั้ง"
LangString NoWebView2 ${LANG_THAI} "เครื่องนี้ยังไม่มี Microsoft Edge WebView2 Runtime ซึ่ง Zuvo ต้องใช้แสดงหน้าร้าน$\r$\n$\r$\nดาวน์โหลดได้ฟรีที่$\r$\n${WEBVIEW2_URL}$\r$\n$\r$\nติดตั้ง Zuvo ต่อได้เลย แล้วค่อยติดตั้ง WebView2 Runtime ก่อนเปิด Zuvo"
LangString NoWebView2Detail ${LANG_THAI} "ยังไม่มี WebView2 Runtime: ${WEBVIEW2_URL}"
LangString RemoveDataQuestion ${LANG_THAI} "ลบเกมที่ติดตั้งไว้และข้อมูลของผู้เล่น (การเข้าสู่ระบบ การตั้งค่า) ด้วยไหม$\r$\n$\r$\nถ้าไม่ลบ เกมและข้อมูลจะยังอยู่ ใช้ต่อได้เมื่อติดตั้ง Zuvo อีกครั้ง"
