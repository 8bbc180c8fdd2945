<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CoreText</name>
    <message>
        <source>设备未打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 运行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 未启动</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 只听</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 中继</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>存在空格</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%Y年%m月%d日</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN通信数据记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在对 %1 进行访问时发生了一个不明错误。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有找到 %1。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 中包含无效的路径。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法打开 %1 因为太多文件已被打开。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>对 %1 的存取被拒绝。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>一个无效的文件柄与 %1 相关联。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在存取 %1 时一个硬件输入/输出错误被报告。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在存取 %1 时发生共享违例。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在存取 %1 时发生锁违例。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在存取 %1 时磁盘已满。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>主动错误（正常）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>错误警告</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>被动错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>、CAN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  接收</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 扩展帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 标准帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 错误帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 远程帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> FD数据帧(BRS)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> FD数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>接收</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>错误帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN FD 数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>是</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>否</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>第一代USB转CAN模块</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>第二代USB转CAN模块</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>单路CAN转232模块</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>单路CAN转PCI模块</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭设备失败！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先打开设备！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>读取设备信息失败，请重试！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>启动CAN中继功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭CAN中继功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请拔掉USB线，再插上！开启CAN中继功能后，上位机将无法监视到数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR0位数必须为2位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR1位数必须为2位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AccCode位数必须为8位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AccMask位数必须为8位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开设备失败！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN1初始化失败！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN2初始化失败！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正常收发</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自收自发</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>只听</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID位数必须为8位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID中存在空格</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>扩展帧ID不能大于0x1fffffff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标准帧ID不能大于0x07ff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tarvelo 2.1版</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tarvelo CAN 总线监视与发送工具。版权所有 (C) Tarvelo 开发者。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>联系：请在项目的问题跟踪中留言</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>使用说明 (README)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>支持的适配器 (adapters.md)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序列       通道号     时间标识     传输方向   帧ID(Hex)     帧类型      帧格式     数据长度  数据(Hex)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    无</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>⚠ 丢帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法以%1启动%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1在任何标准波特率下都不能无错误地收到帧：总线可能使用非标准波特率（可用自定义波特率）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1在所有标准波特率下都没有收到帧，也没有错误：总线上没有通信，或通道未接到总线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN1波特率：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN2波特率：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>日期：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时间：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取 %1：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1：读入%2条报文</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，%1处未读入（%2 ……）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，%1处未读入（%2）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据库周期 %1 ms，实测平均 %2 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1：&apos;%2&apos; 不是数值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1：&apos;%2&apos; 不是数值，也不是值表中的名称</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1：超出报文长度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送失败：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1时%2分%3秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 总线关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>相对时间：%1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>方向：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID：%1（%2）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧格式：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BRS：%1，ESI：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DLC：%1，数据长度：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1：丢失%2帧</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UiText</name>
    <message>
        <source>波特率 %1 bit/s，采样点 %2%，SJW %3，每位 %4 个时间份额（TSEG1 %5，TSEG2 %6），分频 %7%8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，三次采样</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::BitTimingWindow</name>
    <message>
        <source>Tarvelo 波特率计算器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>由波特率求 BTR0/BTR1（SJA1000，16 MHz）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>计算</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>波特率（kbit/s 或选择）：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>采样点：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SJW：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>由 BTR0/BTR1 求波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR0：0x</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR1：0x</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>16 MHz 时钟无法精确得到该波特率。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR0 = 0x%1，BTR1 = 0x%2
%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入两位十六进制数。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CAboutDlg</name>
    <message>
        <source>关于 Tarvelo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CDeviceInfoDlg</name>
    <message>
        <source>设备信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬件型号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬件版本：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>产品序列号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上电次数：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>未知</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CDeviceSettingsDlg</name>
    <message>
        <source>设备属性设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备索引号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN1初始化参数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN2初始化参数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自定义波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>启动接收滤波器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>检测波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>只听模式下依次尝试各标准波特率（从快到慢），选出能无错误收到帧的那个；不发送任何帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN波特率：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR0：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BTR1：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>起始ID：0x</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>终止ID：0x</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>工作模式：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>此设备类型没有CAN2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择设备索引号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开设备失败，无法检测波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开设备失败，无法检测波特率：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN%1 正在以 %2 只听……</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>检测到 %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CFrameInfoDlg</name>
    <message>
        <source>CAN帧信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序号:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>方向:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧类型:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧格式:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>长度:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时间标识:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号（%1）</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CMainFrame</name>
    <message>
        <source>退出(&amp;X)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>退出应用程序；提示保存文档</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开设备(&amp;O)	Ctrl+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭设备(&amp;C)	Ctrl+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备信息(&amp;I)	Ctrl+I</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设置中继(&amp;F)	Ctrl+F</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存数据(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存接收到的CAN信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>另存为跟踪文件(&amp;T)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把列表中的帧保存为跟踪文件（.log .asc .blf .trc .csv）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>录制到文件(&amp;L)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把两个通道收发的每一帧录制到文件（.log .asc .blf .trc .csv）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开跟踪文件(&amp;J)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在新窗口中打开跟踪文件（.log .asc .blf .trc .csv），任意大小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出信号(&amp;G)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把列表中的帧按信号数据库解码，保存为CSV：时间、报文、各信号的值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开记录(&amp;O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>清屏(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>清除屏幕中的CAN信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停显示(&amp;P)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停显示窗口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>音效(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>音效</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>工具栏(&amp;T)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏工具栏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>状态栏(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏状态栏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>跟随最新行(&amp;N)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>列表随新到的行滚动；关闭后列表停在所看的位置，新行照常到达</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线统计(&amp;B)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏总线统计：帧率、按帧长计算的总线负载、错误帧、各环节丢帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按ID查看(&amp;I)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏按ID查看：每个ID一行，计数、周期、变化的字节</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号数据库(&amp;D)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>为CAN1和CAN2加载DBC数据库：列表、按ID查看和跟踪文件窗口显示报文名和信号值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号与曲线(&amp;G)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏信号与曲线：按名称添加数据库中的信号，看当前值、最小最大值和曲线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送列表(&amp;M)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示或隐藏发送列表：多条报文各按自己的周期发送，或按键发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关于 Tarvelo(&amp;A)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示程序信息，版本号和版权</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关于</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>波特率计算器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>计算器(&amp;K)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>主页</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开Tarvelo的主页</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>更新信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备类型(&amp;T)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备操作(&amp;F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>编辑(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看(&amp;V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>语言(&amp;L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>工具栏</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按ID查看</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线统计</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号与曲线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送列表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法保存：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已导出%1帧的信号到 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法录制：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN%1 适配器与驱动的接收队列</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>列表（显示前日志已重新开始）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按ID查看（分析跟不上）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>录制（写文件跟不上）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>控制器因错误过多已离开总线，不收不发；复位并重新启动通道可恢复</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>● 录制 %1 帧 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，丢失 %1 帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>录制已停止：%1（此前录制的 %2 帧已保存）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无此通道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>滚动</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CRelayDlg</name>
    <message>
        <source>设置CAN中继功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CTarveloView</name>
    <message>
        <source>刷新(&amp;F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>清除窗口内容</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停显示(&amp;P)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::CTransmitPanel</name>
    <message>
        <source>CAN通信操作</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>启动CAN%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复位CAN%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧类型：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧格式：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧数据：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送次数：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>次</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送周期：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::FrameListModel</name>
    <message>
        <source> 序列</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时间标识(ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>传输方向</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID(Hex)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 帧类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> 帧格式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据(Hex)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::IdView</name>
    <message>
        <source>筛选：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1个ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，分析跟不上，丢失%1帧</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::IdViewModel</name>
    <message>
        <source>扩展帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧格式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DLC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据(Hex)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>次数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧/秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>周期(ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>平均</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最大</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>距上次(ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>报文</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::ReportSaveDialog</name>
    <message>
        <source>通信窗口数据保存</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::SaveFileChooser</name>
    <message>
        <source>录制到文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开跟踪文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>跟踪文件 (*.log *.asc *.blf *.trc *.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存发送列表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开发送列表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送列表 (*.txt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>添加信号数据库</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DBC 数据库 (*.dbc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出信号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>candump 日志 (*.log);;Vector ASC (*.asc);;Vector BLF (*.blf);;PEAK TRC (*.trc);;CSV (*.csv)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalDatabaseDlg</name>
    <message>
        <source>信号数据库</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>添加...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>移除</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
%1条报文</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
……共%1处未读入</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>（%1处未读入）</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalEditDlg</name>
    <message>
        <source>按信号编辑（CAN%1）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>单位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>范围 / 值表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN%1 没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID %1  数据 %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalWindow</name>
    <message>
        <source>信号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>输入信号名查找，如 Speed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>添加</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>移除</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停后曲线停住，可用滚轮缩放、拖动平移；值照常更新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>分开纵轴</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>每个信号用自己的纵轴（颜色相同），否则共用一个纵轴</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有加载信号数据库：查看 &gt; 信号数据库</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>曲线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>单位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最大</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>继续曲线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停曲线</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有这个信号，或已在列表中：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已加载的数据库中没有这个信号</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::StatisticsView</name>
    <message>
        <source>帧/秒（当前）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧/秒（峰值）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线负载（不计填充位）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线负载（最坏填充）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧总数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>控制器状态</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送错误计数（TEC）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>接收错误计数（REC）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线关闭次数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>错误帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  位错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  填充错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  格式错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  CRC错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  应答错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  其他总线错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>仲裁丢失</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>控制器问题（溢出、收发器等）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>丢帧（各环节）</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::StatusPanes</name>
    <message>
        <source>就绪</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::TraceListModel</name>
    <message>
        <source>报文/信号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>日期时间</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::TraceWindow</name>
    <message>
        <source>筛选</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上一个</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>下一个</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>转到</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>首行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>末行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把选中的行（或显示的全部行）保存为跟踪文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>筛选：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查找：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出信号...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把选中的行（或显示的全部行）按信号数据库解码，保存为CSV：时间、报文、各信号的值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>绘制信号...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按信号数据库解码显示的全部行，画出选定信号随时间的曲线（可缩放、拖动）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>整个文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>显示的行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选中的行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最快</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>循环</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>开始回放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>回放：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道1→</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道2→</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>速度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件中没有可读的帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 / %2 帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在建立索引… </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID应为十六进制，不大于1FFFFFFF：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入要查找的ID或数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>向后没有找到</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>向前没有找到</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>转到：请输入时刻（12:03:15.200）或相对开始的秒数（+63.2 s）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>不认识的跟踪文件类型：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有可导出的行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已导出%1帧到 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号曲线 - </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已导出%1帧的信号到 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CAN%1未启动：打开设备并启动通道后再回放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有可回放的行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>继续</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已发送%1帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，跳过%1帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，到 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已暂停：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>回放中：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>回放结束：</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::TransmitListModel</name>
    <message>
        <source>标准帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>启用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧格式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DLC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帧数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>周期(ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>次数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按键</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>注释</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有当前行</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>tarvelo::TransmitListWindow</name>
    <message>
        <source>添加</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在当前行下面添加一行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复制</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复制当前行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除当前行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上移</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把当前行上移一行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>下移</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把当前行下移一行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按信号...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>用信号数据库中的报文和信号值设置当前行的帧</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>从文件读入发送列表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>把发送列表保存到文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭每一行的启用：列表不再发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>发送列表最多%1行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件太大，不是发送列表：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>读入%1行；以下%2行未读入：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>……另有%1行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>共%1行，启用%2行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>。打开设备并启动通道后才发送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>。上次的列表有%1行未能读入：%2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
