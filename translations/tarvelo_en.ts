<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CoreText</name>
    <message>
        <source>设备未打开</source>
        <translation>Device not open</translation>
    </message>
    <message>
        <source> 运行</source>
        <translation> running</translation>
    </message>
    <message>
        <source> 未启动</source>
        <translation> stopped</translation>
    </message>
    <message>
        <source> 只听</source>
        <translation> listen-only</translation>
    </message>
    <message>
        <source> 中继</source>
        <translation> relay</translation>
    </message>
    <message>
        <source>存在空格</source>
        <translation>The entry contains spaces or control characters</translation>
    </message>
    <message>
        <source>%Y年%m月%d日</source>
        <translation>%Y-%m-%d</translation>
    </message>
    <message>
        <source>CAN通信数据记录</source>
        <translation>CAN communication data record</translation>
    </message>
    <message>
        <source>在对 %1 进行访问时发生了一个不明错误。</source>
        <translation>An unknown error occurred while accessing %1.</translation>
    </message>
    <message>
        <source>没有找到 %1。</source>
        <translation>%1 was not found.</translation>
    </message>
    <message>
        <source>%1 中包含无效的路径。</source>
        <translation>%1 contains an invalid path.</translation>
    </message>
    <message>
        <source>无法打开 %1 因为太多文件已被打开。</source>
        <translation>%1 could not be opened because too many files are open.</translation>
    </message>
    <message>
        <source>对 %1 的存取被拒绝。</source>
        <translation>Access to %1 was denied.</translation>
    </message>
    <message>
        <source>一个无效的文件柄与 %1 相关联。</source>
        <translation>An invalid file handle was associated with %1.</translation>
    </message>
    <message>
        <source>在存取 %1 时一个硬件输入/输出错误被报告。</source>
        <translation>A hardware input/output error was reported while accessing %1.</translation>
    </message>
    <message>
        <source>在存取 %1 时发生共享违例。</source>
        <translation>A sharing violation occurred while accessing %1.</translation>
    </message>
    <message>
        <source>在存取 %1 时发生锁违例。</source>
        <translation>A locking violation occurred while accessing %1.</translation>
    </message>
    <message>
        <source>在存取 %1 时磁盘已满。</source>
        <translation>The disk was full while accessing %1.</translation>
    </message>
    <message>
        <source>主动错误（正常）</source>
        <translation>error active (normal)</translation>
    </message>
    <message>
        <source>错误警告</source>
        <translation>error warning</translation>
    </message>
    <message>
        <source>被动错误</source>
        <translation>error passive</translation>
    </message>
    <message>
        <source>总线关闭</source>
        <translation>bus off</translation>
    </message>
    <message>
        <source>、CAN</source>
        <translation>, CAN</translation>
    </message>
    <message>
        <source>  发送</source>
        <translation>  Tx</translation>
    </message>
    <message>
        <source>  接收</source>
        <translation>  Rx</translation>
    </message>
    <message>
        <source> 扩展帧</source>
        <translation> Ext</translation>
    </message>
    <message>
        <source> 标准帧</source>
        <translation> Std</translation>
    </message>
    <message>
        <source> 错误帧</source>
        <translation> Error</translation>
    </message>
    <message>
        <source> 远程帧</source>
        <translation> Remote</translation>
    </message>
    <message>
        <source> FD数据帧(BRS)</source>
        <translation> FD Data (BRS)</translation>
    </message>
    <message>
        <source> FD数据帧</source>
        <translation> FD Data</translation>
    </message>
    <message>
        <source> 数据帧</source>
        <translation> Data</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Tx</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Rx</translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation>extended</translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation>standard</translation>
    </message>
    <message>
        <source>错误帧</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation>Remote</translation>
    </message>
    <message>
        <source>CAN FD 数据帧</source>
        <translation>CAN FD data</translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>第一代USB转CAN模块</source>
        <translation>First-generation USB-to-CAN adapter</translation>
    </message>
    <message>
        <source>第二代USB转CAN模块</source>
        <translation>Second-generation USB-to-CAN adapter</translation>
    </message>
    <message>
        <source>单路CAN转232模块</source>
        <translation>Single-channel CAN-to-RS232 adapter</translation>
    </message>
    <message>
        <source>单路CAN转PCI模块</source>
        <translation>Single-channel CAN PCI card</translation>
    </message>
    <message>
        <source>关闭设备失败！</source>
        <translation>Closing the device failed!</translation>
    </message>
    <message>
        <source>请先打开设备！</source>
        <translation>Open the device first!</translation>
    </message>
    <message>
        <source>读取设备信息失败，请重试！</source>
        <translation>Reading the device information failed; please try again!</translation>
    </message>
    <message>
        <source>启动CAN中继功能</source>
        <translation>Turn CAN relay on</translation>
    </message>
    <message>
        <source>关闭CAN中继功能</source>
        <translation>Turn CAN relay off</translation>
    </message>
    <message>
        <source>请拔掉USB线，再插上！开启CAN中继功能后，上位机将无法监视到数据</source>
        <translation>Unplug the USB cable and plug it in again! While the CAN relay is on, this computer cannot monitor the bus.</translation>
    </message>
    <message>
        <source>BTR0位数必须为2位</source>
        <translation>BTR0 must have 2 digits</translation>
    </message>
    <message>
        <source>BTR1位数必须为2位</source>
        <translation>BTR1 must have 2 digits</translation>
    </message>
    <message>
        <source>AccCode位数必须为8位</source>
        <translation>AccCode must have 8 digits</translation>
    </message>
    <message>
        <source>AccMask位数必须为8位</source>
        <translation>AccMask must have 8 digits</translation>
    </message>
    <message>
        <source>打开设备失败！</source>
        <translation>Opening the device failed!</translation>
    </message>
    <message>
        <source>CAN1初始化失败！</source>
        <translation>Initializing CAN1 failed!</translation>
    </message>
    <message>
        <source>CAN2初始化失败！</source>
        <translation>Initializing CAN2 failed!</translation>
    </message>
    <message>
        <source>正常收发</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>自收自发</source>
        <translation>Loopback</translation>
    </message>
    <message>
        <source>只听</source>
        <translation>Listen only</translation>
    </message>
    <message>
        <source>ID位数必须为8位</source>
        <translation>The ID must have 8 digits</translation>
    </message>
    <message>
        <source>ID中存在空格</source>
        <translation>The ID contains spaces</translation>
    </message>
    <message>
        <source>扩展帧ID不能大于0x1fffffff</source>
        <translation>An extended ID cannot be greater than 0x1fffffff</translation>
    </message>
    <message>
        <source>标准帧ID不能大于0x07ff</source>
        <translation>A standard ID cannot be greater than 0x07ff</translation>
    </message>
    <message>
        <source>Tarvelo CAN 总线监视与发送工具。版权所有 (C) Tarvelo 开发者。</source>
        <translation>Tarvelo, a CAN bus monitor and test sender. Copyright (C) the Tarvelo developers.</translation>
    </message>
    <message>
        <source>联系：请在项目的问题跟踪中留言</source>
        <translation>Contact: please write in the project&apos;s issue tracker</translation>
    </message>
    <message>
        <source>使用说明 (README)</source>
        <translation>User guide (README)</translation>
    </message>
    <message>
        <source>支持的适配器 (adapters.md)</source>
        <translation>Supported adapters (adapters.md)</translation>
    </message>
    <message>
        <source>序列       通道号     时间标识     传输方向   帧ID(Hex)     帧类型      帧格式     数据长度  数据(Hex)</source>
        <translation>Seq.       Chan     Time (ms)       Dir      ID (Hex)     Type     Format    DLC      Data (Hex)</translation>
    </message>
    <message>
        <source>    无</source>
        <translation>       none</translation>
    </message>
    <message>
        <source>发送失败</source>
        <translation>Tx failed</translation>
    </message>
    <message>
        <source>⚠ 丢帧</source>
        <translation>⚠ Frames lost</translation>
    </message>
    <message>
        <source>无法以%1启动%2</source>
        <translation>Cannot start %2 at %1</translation>
    </message>
    <message>
        <source>：%1</source>
        <translation>: %1</translation>
    </message>
    <message>
        <source>%1在任何标准波特率下都不能无错误地收到帧：总线可能使用非标准波特率（可用自定义波特率）</source>
        <translation>%1 receives no frames without errors at any standard bit rate: the bus may use a non-standard rate (use custom bit timing)</translation>
    </message>
    <message>
        <source>%1在所有标准波特率下都没有收到帧，也没有错误：总线上没有通信，或通道未接到总线</source>
        <translation>%1 received neither frames nor errors at any standard bit rate: the bus is silent, or the channel is not connected to it</translation>
    </message>
    <message>
        <source>CAN1波特率：%1</source>
        <translation>CAN1 bit rate: %1</translation>
    </message>
    <message>
        <source>CAN2波特率：%1</source>
        <translation>CAN2 bit rate: %1</translation>
    </message>
    <message>
        <source>日期：%1</source>
        <translation>Date: %1</translation>
    </message>
    <message>
        <source>时间：%1</source>
        <translation>Time: %1</translation>
    </message>
    <message>
        <source>无法读取 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>%1：读入%2条报文</source>
        <translation>%1: %2 messages read</translation>
    </message>
    <message>
        <source>，%1处未读入（%2 ……）</source>
        <translation>, %1 places not read (%2 …)</translation>
    </message>
    <message>
        <source>，%1处未读入（%2）</source>
        <translation>, %1 places not read (%2)</translation>
    </message>
    <message>
        <source>数据库周期 %1 ms，实测平均 %2 ms</source>
        <translation>database cycle %1 ms, measured mean %2 ms</translation>
    </message>
    <message>
        <source>%1：&apos;%2&apos; 不是数值</source>
        <translation>%1: &apos;%2&apos; is not a number</translation>
    </message>
    <message>
        <source>%1：&apos;%2&apos; 不是数值，也不是值表中的名称</source>
        <translation>%1: &apos;%2&apos; is neither a number nor a name in the value table</translation>
    </message>
    <message>
        <source>%1：超出报文长度</source>
        <translation>%1: beyond the message length</translation>
    </message>
    <message>
        <source>发送失败：%1</source>
        <translation>Tx failed: %1</translation>
    </message>
    <message>
        <source>%1时%2分%3秒</source>
        <translation>%1:%2:%3</translation>
    </message>
    <message>
        <source>%1 总线关闭</source>
        <translation>%1 bus off</translation>
    </message>
    <message>
        <source>相对时间：%1 s</source>
        <translation>Relative time: %1 s</translation>
    </message>
    <message>
        <source>通道：%1</source>
        <translation>Channel: %1</translation>
    </message>
    <message>
        <source>方向：%1</source>
        <translation>Direction: %1</translation>
    </message>
    <message>
        <source>帧ID：%1（%2）</source>
        <translation>ID: %1 (%2)</translation>
    </message>
    <message>
        <source>帧格式：%1</source>
        <translation>Format: %1</translation>
    </message>
    <message>
        <source>BRS：%1，ESI：%2</source>
        <translation>BRS: %1, ESI: %2</translation>
    </message>
    <message>
        <source>DLC：%1，数据长度：%2</source>
        <translation>DLC: %1, data length: %2</translation>
    </message>
    <message>
        <source>数据：%1</source>
        <translation>Data: %1</translation>
    </message>
    <message>
        <source>%1：丢失%2帧</source>
        <translation>%1: %2 frames lost</translation>
    </message>
    <message>
        <source>BTR0必须是十六进制数</source>
        <translation>BTR0 must be hexadecimal</translation>
    </message>
    <message>
        <source>BTR1必须是十六进制数</source>
        <translation>BTR1 must be hexadecimal</translation>
    </message>
    <message>
        <source>，%1条注意（%2）</source>
        <translation>, %1 notes (%2)</translation>
    </message>
    <message>
        <source>%1：%2 超出范围 %3 … %4</source>
        <translation>%1: %2 is outside the range %3 … %4</translation>
    </message>
    <message>
        <source>%1：%2 超出信号的 %3 位所能表示的范围 %4 … %5</source>
        <translation>%1: %2 is beyond what the signal&apos;s %3 bits hold, %4 … %5</translation>
    </message>
    <message>
        <source>没有找到计算器程序（找过 %1）</source>
        <translation>No calculator program was found (looked for %1)</translation>
    </message>
    <message>
        <source>Tarvelo %1版</source>
        <translation>Tarvelo version %1</translation>
    </message>
    <message>
        <source>定时：实时（优先级 %1）</source>
        <translation>Timing: real-time (priority %1)</translation>
    </message>
    <message>
        <source>定时：普通优先级（设置中已关闭实时）：机器繁忙时周期可能延迟</source>
        <translation>Timing: normal priority (real-time turned off in the settings): periods may be late while the machine is busy</translation>
    </message>
    <message>
        <source>定时：普通优先级（总线线程连续运行过久，系统已收回实时）：机器繁忙时周期可能延迟</source>
        <translation>Timing: normal priority (the bus thread ran too long without rest and the system took real-time back): periods may be late while the machine is busy</translation>
    </message>
    <message>
        <source>定时：普通优先级：机器繁忙时周期可能延迟</source>
        <translation>Timing: normal priority: periods may be late while the machine is busy</translation>
    </message>
    <message>
        <source>定时：—</source>
        <translation>Timing: —</translation>
    </message>
    <message>
        <source>错误：%1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>发送超时</source>
        <translation>transmit timeout</translation>
    </message>
    <message>
        <source>仲裁失败</source>
        <translation>arbitration lost</translation>
    </message>
    <message>
        <source>接收溢出</source>
        <translation>receive overflow</translation>
    </message>
    <message>
        <source>发送溢出</source>
        <translation>transmit overflow</translation>
    </message>
    <message>
        <source>错误被动</source>
        <translation>error passive</translation>
    </message>
    <message>
        <source>回到错误主动</source>
        <translation>back to error active</translation>
    </message>
    <message>
        <source>控制器问题</source>
        <translation>controller problem</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>位错误</source>
        <translation>bit error</translation>
    </message>
    <message>
        <source>填充错误</source>
        <translation>stuff error</translation>
    </message>
    <message>
        <source>格式错误</source>
        <translation>form error</translation>
    </message>
    <message>
        <source>协议错误</source>
        <translation>protocol error</translation>
    </message>
    <message>
        <source>收发器问题</source>
        <translation>transceiver problem</translation>
    </message>
    <message>
        <source>应答错误</source>
        <translation>ack error</translation>
    </message>
    <message>
        <source>总线错误</source>
        <translation>bus error</translation>
    </message>
    <message>
        <source>控制器已重启</source>
        <translation>controller restarted</translation>
    </message>
    <message>
        <source>数据波特率须为不低于CAN波特率、不高于16Mbps的速率，如2Mbps</source>
        <translation>The data bit rate must be a rate from the CAN bit rate up to 16Mbps, e.g. 2Mbps</translation>
    </message>
    <message>
        <source>采样点须为50%到95%之间的百分数，如80%</source>
        <translation>The sample point must be a percentage from 50% to 95%, e.g. 80%</translation>
    </message>
    <message>
        <source>数据段采样点须为50%到95%之间的百分数，如75%</source>
        <translation>The data sample point must be a percentage from 50% to 95%, e.g. 75%</translation>
    </message>
    <message>
        <source>%1字节：按%2字节发送，补%3</source>
        <translation>%1 bytes: sent as %2, padded with %3</translation>
    </message>
    <message>
        <source>CAN%1不是CAN FD通道：在“打开设备”中为它选择CAN FD</source>
        <translation>CAN%1 is not a CAN FD channel: choose CAN FD for it in Open Device</translation>
    </message>
</context>
<context>
    <name>UiText</name>
    <message>
        <source>波特率 %1 bit/s，采样点 %2%，SJW %3，每位 %4 个时间份额（TSEG1 %5，TSEG2 %6），分频 %7%8</source>
        <translation>Bit rate %1 bit/s, sample point %2%, SJW %3, %4 time quanta per bit (TSEG1 %5, TSEG2 %6), prescaler %7%8</translation>
    </message>
    <message>
        <source>，三次采样</source>
        <translation>, triple sampling</translation>
    </message>
</context>
<context>
    <name>tarvelo::BitTimingWindow</name>
    <message>
        <source>Tarvelo 波特率计算器</source>
        <translation>Tarvelo Bit Timing Calculator</translation>
    </message>
    <message>
        <source>由波特率求 BTR0/BTR1（SJA1000，16 MHz）</source>
        <translation>BTR0/BTR1 from a bit rate (SJA1000, 16 MHz)</translation>
    </message>
    <message>
        <source>计算</source>
        <translation>Calculate</translation>
    </message>
    <message>
        <source>波特率（kbit/s 或选择）：</source>
        <translation>Bit rate (kbit/s, or choose):</translation>
    </message>
    <message>
        <source>采样点：</source>
        <translation>Sample point:</translation>
    </message>
    <message>
        <source>SJW：</source>
        <translation>SJW:</translation>
    </message>
    <message>
        <source>由 BTR0/BTR1 求波特率</source>
        <translation>Bit rate from BTR0/BTR1</translation>
    </message>
    <message>
        <source>BTR0：0x</source>
        <translation>BTR0: 0x</translation>
    </message>
    <message>
        <source>BTR1：0x</source>
        <translation>BTR1: 0x</translation>
    </message>
    <message>
        <source>BTR0 = 0x%1，BTR1 = 0x%2
%3</source>
        <translation>BTR0 = 0x%1, BTR1 = 0x%2
%3</translation>
    </message>
    <message>
        <source>请输入两位十六进制数。</source>
        <translation>Enter two hexadecimal digits.</translation>
    </message>
    <message>
        <source>16 MHz 时钟无法在 %1% 以内得到该波特率。</source>
        <translation>A 16 MHz clock cannot give this bit rate within %1%.</translation>
    </message>
    <message>
        <source>（与所求波特率相差 %1%）</source>
        <translation> (%1% from the bit rate asked for)</translation>
    </message>
</context>
<context>
    <name>tarvelo::CAboutDlg</name>
    <message>
        <source>关于 Tarvelo</source>
        <translation>About Tarvelo</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvelo::CDeviceInfoDlg</name>
    <message>
        <source>设备信息</source>
        <translation>Device Information</translation>
    </message>
    <message>
        <source>硬件型号：</source>
        <translation>Hardware type:</translation>
    </message>
    <message>
        <source>硬件版本：</source>
        <translation>Hardware version:</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware version:</translation>
    </message>
    <message>
        <source>产品序列号：</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>上电次数：</source>
        <translation>Power-on count:</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>tarvelo::CDeviceSettingsDlg</name>
    <message>
        <source>设备属性设置</source>
        <translation>Device Settings</translation>
    </message>
    <message>
        <source>设备索引号：</source>
        <translation>Device index:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>CAN1初始化参数</source>
        <translation>CAN1 settings</translation>
    </message>
    <message>
        <source>CAN2初始化参数</source>
        <translation>CAN2 settings</translation>
    </message>
    <message>
        <source>自定义波特率</source>
        <translation>Custom bit timing</translation>
    </message>
    <message>
        <source>启动接收滤波器</source>
        <translation>Acceptance filter on</translation>
    </message>
    <message>
        <source>检测波特率</source>
        <translation>Detect bit rate</translation>
    </message>
    <message>
        <source>只听模式下依次尝试各标准波特率（从快到慢），选出能无错误收到帧的那个；不发送任何帧</source>
        <translation>Tries each standard bit rate in listen-only mode (fastest first) and picks the one that receives frames without errors; sends nothing</translation>
    </message>
    <message>
        <source>CAN波特率：</source>
        <translation>Bit rate:</translation>
    </message>
    <message>
        <source>BTR0：</source>
        <translation>BTR0:</translation>
    </message>
    <message>
        <source>BTR1：</source>
        <translation>BTR1:</translation>
    </message>
    <message>
        <source>起始ID：0x</source>
        <translation>AccCode: 0x</translation>
    </message>
    <message>
        <source>终止ID：0x</source>
        <translation>AccMask: 0x</translation>
    </message>
    <message>
        <source>工作模式：</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>此设备类型没有CAN2</source>
        <translation>This device type has no CAN2</translation>
    </message>
    <message>
        <source>请选择设备索引号</source>
        <translation>Choose a device index</translation>
    </message>
    <message>
        <source>打开设备失败，无法检测波特率</source>
        <translation>Opening the device failed; the bit rate cannot be detected</translation>
    </message>
    <message>
        <source>打开设备失败，无法检测波特率：%1</source>
        <translation>Opening the device failed; the bit rate cannot be detected: %1</translation>
    </message>
    <message>
        <source>CAN%1 正在以 %2 只听……</source>
        <translation>CAN%1 listening at %2…</translation>
    </message>
    <message>
        <source>检测到 %1</source>
        <translation>Detected %1</translation>
    </message>
    <message>
        <source>仅经典CAN</source>
        <translation>classic CAN only</translation>
    </message>
    <message>
        <source>此适配器只收发经典CAN帧（最多8字节）</source>
        <translation>This adapter sends and receives classic CAN frames only (up to 8 bytes)</translation>
    </message>
    <message>
        <source>CAN FD数据段的波特率（BRS帧以此速率发送数据），可输入其他值，如 2.5M</source>
        <translation>The bit rate of the CAN FD data phase (BRS frames send their data at it); another value can be typed, e.g. 2.5M</translation>
    </message>
    <message>
        <source>适配器默认</source>
        <translation>adapter&apos;s default</translation>
    </message>
    <message>
        <source>数据波特率：</source>
        <translation>Data bit rate:</translation>
    </message>
    <message>
        <source>采样点：</source>
        <translation>Sample point:</translation>
    </message>
    <message>
        <source>数据段采样点：</source>
        <translation>Data sample point:</translation>
    </message>
</context>
<context>
    <name>tarvelo::CFrameInfoDlg</name>
    <message>
        <source>CAN帧信息</source>
        <translation>CAN Frame</translation>
    </message>
    <message>
        <source>序号:</source>
        <translation>Row:</translation>
    </message>
    <message>
        <source>方向:</source>
        <translation>Direction:</translation>
    </message>
    <message>
        <source>帧类型:</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>帧格式:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>ID:</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>长度:</source>
        <translation>Length:</translation>
    </message>
    <message>
        <source>时间标识:</source>
        <translation>Time stamp:</translation>
    </message>
    <message>
        <source>数据:</source>
        <translation>Data:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>信号（%1）</source>
        <translation>Signals (%1)</translation>
    </message>
</context>
<context>
    <name>tarvelo::CMainFrame</name>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>退出应用程序；提示保存文档</source>
        <translation>Quit the application</translation>
    </message>
    <message>
        <source>打开设备(&amp;O)	Ctrl+O</source>
        <translation>&amp;Open Device	Ctrl+O</translation>
    </message>
    <message>
        <source>打开设备</source>
        <translation>Open the device</translation>
    </message>
    <message>
        <source>关闭设备(&amp;C)	Ctrl+C</source>
        <translation>&amp;Close Device	Ctrl+C</translation>
    </message>
    <message>
        <source>关闭设备</source>
        <translation>Close the device</translation>
    </message>
    <message>
        <source>设备信息(&amp;I)	Ctrl+I</source>
        <translation>Device &amp;Information	Ctrl+I</translation>
    </message>
    <message>
        <source>设置中继(&amp;F)	Ctrl+F</source>
        <translation>&amp;Relay Setting	Ctrl+F</translation>
    </message>
    <message>
        <source>保存数据(&amp;S)</source>
        <translation>&amp;Save Data</translation>
    </message>
    <message>
        <source>保存接收到的CAN信息</source>
        <translation>Save the CAN frames received as a text report</translation>
    </message>
    <message>
        <source>另存为跟踪文件(&amp;T)...</source>
        <translation>Save as &amp;Trace File...</translation>
    </message>
    <message>
        <source>把列表中的帧保存为跟踪文件（.log .asc .blf .trc .csv）</source>
        <translation>Save the list&apos;s frames as a trace file (.log .asc .blf .trc .csv)</translation>
    </message>
    <message>
        <source>录制到文件(&amp;L)...</source>
        <translation>Record to Fi&amp;le...</translation>
    </message>
    <message>
        <source>把两个通道收发的每一帧录制到文件（.log .asc .blf .trc .csv）</source>
        <translation>Record every frame of both channels to a file (.log .asc .blf .trc .csv)</translation>
    </message>
    <message>
        <source>打开跟踪文件(&amp;J)...</source>
        <translation>Open Trace &amp;File...</translation>
    </message>
    <message>
        <source>在新窗口中打开跟踪文件（.log .asc .blf .trc .csv），任意大小</source>
        <translation>Open a trace file of any size in a new window (.log .asc .blf .trc .csv)</translation>
    </message>
    <message>
        <source>导出信号(&amp;G)...</source>
        <translation>Export Si&amp;gnals...</translation>
    </message>
    <message>
        <source>把列表中的帧按信号数据库解码，保存为CSV：时间、报文、各信号的值</source>
        <translation>Decode the list&apos;s frames with the signal databases and save them as CSV: time, message, each signal&apos;s value</translation>
    </message>
    <message>
        <source>打开记录(&amp;O)</source>
        <translation>&amp;Open Saved Report</translation>
    </message>
    <message>
        <source>打开记录</source>
        <translation>Open the saved report</translation>
    </message>
    <message>
        <source>清屏(&amp;R)</source>
        <translation>Clea&amp;r</translation>
    </message>
    <message>
        <source>清除屏幕中的CAN信息</source>
        <translation>Clear the CAN frames from the window</translation>
    </message>
    <message>
        <source>暂停显示(&amp;P)</source>
        <translation>&amp;Pause Display</translation>
    </message>
    <message>
        <source>暂停显示窗口</source>
        <translation>Pause the display</translation>
    </message>
    <message>
        <source>音效(&amp;A)</source>
        <translation>Sound &amp;Alerts</translation>
    </message>
    <message>
        <source>音效</source>
        <translation>Sound alerts</translation>
    </message>
    <message>
        <source>工具栏(&amp;T)</source>
        <translation>&amp;Toolbar</translation>
    </message>
    <message>
        <source>显示或隐藏工具栏</source>
        <translation>Show or hide the toolbar</translation>
    </message>
    <message>
        <source>状态栏(&amp;S)</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <source>显示或隐藏状态栏</source>
        <translation>Show or hide the status bar</translation>
    </message>
    <message>
        <source>跟随最新行(&amp;N)</source>
        <translation>Follow &amp;Newest Rows</translation>
    </message>
    <message>
        <source>列表随新到的行滚动；关闭后列表停在所看的位置，新行照常到达</source>
        <translation>The list scrolls with new rows; when off, the list stays where you look while new rows keep arriving</translation>
    </message>
    <message>
        <source>总线统计(&amp;B)</source>
        <translation>&amp;Bus Statistics</translation>
    </message>
    <message>
        <source>显示或隐藏总线统计：帧率、按帧长计算的总线负载、错误帧、各环节丢帧</source>
        <translation>Show or hide the bus statistics: frame rates, bus load from frame lengths, error frames, frames lost at each stage</translation>
    </message>
    <message>
        <source>按ID查看(&amp;I)</source>
        <translation>Per-&amp;ID View</translation>
    </message>
    <message>
        <source>显示或隐藏按ID查看：每个ID一行，计数、周期、变化的字节</source>
        <translation>Show or hide the per-ID view: one row per ID with counts, cycle times and changing bytes</translation>
    </message>
    <message>
        <source>信号数据库(&amp;D)...</source>
        <translation>Signal &amp;Databases...</translation>
    </message>
    <message>
        <source>为CAN1和CAN2加载DBC数据库：列表、按ID查看和跟踪文件窗口显示报文名和信号值</source>
        <translation>Load DBC databases for CAN1 and CAN2: the list, the per-ID view and trace windows show message names and signal values</translation>
    </message>
    <message>
        <source>信号与曲线(&amp;G)</source>
        <translation>Si&amp;gnals and Plots</translation>
    </message>
    <message>
        <source>显示或隐藏信号与曲线：按名称添加数据库中的信号，看当前值、最小最大值和曲线</source>
        <translation>Show or hide signals and plots: add a database&apos;s signals by name and watch their values, minimum and maximum, and plots</translation>
    </message>
    <message>
        <source>发送列表(&amp;M)</source>
        <translation>Transmit &amp;List</translation>
    </message>
    <message>
        <source>显示或隐藏发送列表：多条报文各按自己的周期发送，或按键发送</source>
        <translation>Show or hide the transmit list: many messages, each sent at its own period or by a key</translation>
    </message>
    <message>
        <source>关于 Tarvelo(&amp;A)...</source>
        <translation>&amp;About Tarvelo...</translation>
    </message>
    <message>
        <source>显示程序信息，版本号和版权</source>
        <translation>Show the program information, version and copyright</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>波特率计算器</source>
        <translation>Bit Timing Calculator</translation>
    </message>
    <message>
        <source>计算器(&amp;K)</source>
        <translation>&amp;Calculator</translation>
    </message>
    <message>
        <source>主页</source>
        <translation>Home Page</translation>
    </message>
    <message>
        <source>打开Tarvelo的主页</source>
        <translation>Open Tarvelo&apos;s home page</translation>
    </message>
    <message>
        <source>更新信息</source>
        <translation>Release Notes</translation>
    </message>
    <message>
        <source>设备类型(&amp;T)</source>
        <translation>Device &amp;Type</translation>
    </message>
    <message>
        <source>设备操作(&amp;F)</source>
        <translation>&amp;Device</translation>
    </message>
    <message>
        <source>编辑(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>查看(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>工具栏</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>CAN%1 适配器与驱动的接收队列</source>
        <translation>CAN%1 adapter and driver receive queue</translation>
    </message>
    <message>
        <source>按ID查看（分析跟不上）</source>
        <translation>Per-ID view (analysis fell behind)</translation>
    </message>
    <message>
        <source>录制（写文件跟不上）</source>
        <translation>Recording (file writing fell behind)</translation>
    </message>
    <message>
        <source>滚动</source>
        <translation>SCRL</translation>
    </message>
    <message>
        <source>列表未显示（帧未丢失）</source>
        <translation>Not shown by the list (not lost)</translation>
    </message>
    <message>
        <source>实时捕获(&amp;C)</source>
        <translation>Live &amp;Capture</translation>
    </message>
    <message>
        <source>本次运行收发的每一帧（含发送失败和错误帧）在跟随的窗口中：可筛选、查找、导出</source>
        <translation>Every frame of this run, refused sends and error frames included, in a window that follows it: filter, search, export</translation>
    </message>
    <message>
        <source>实时捕获（写文件跟不上）</source>
        <translation>Live capture (file writing fell behind)</translation>
    </message>
</context>
<context>
    <name>tarvelo::CRelayDlg</name>
    <message>
        <source>设置CAN中继功能</source>
        <translation>CAN Relay Setting</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarvelo::CTarveloView</name>
    <message>
        <source>刷新(&amp;F)</source>
        <translation>Re&amp;fresh</translation>
    </message>
    <message>
        <source>清除窗口内容</source>
        <translation>Clear the window</translation>
    </message>
    <message>
        <source>暂停显示(&amp;P)</source>
        <translation>&amp;Pause Display</translation>
    </message>
</context>
<context>
    <name>tarvelo::CTransmitPanel</name>
    <message>
        <source>CAN通信操作</source>
        <translation>CAN Channels</translation>
    </message>
    <message>
        <source>启动CAN%1</source>
        <translation>Start CAN%1</translation>
    </message>
    <message>
        <source>复位CAN%1</source>
        <translation>Reset CAN%1</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>帧类型：</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>帧格式：</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>帧ID：</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>帧数据：</source>
        <translation>Data:</translation>
    </message>
    <message>
        <source>发送次数：</source>
        <translation>Count:</translation>
    </message>
    <message>
        <source>次</source>
        <translation>times</translation>
    </message>
    <message>
        <source>发送周期：</source>
        <translation>Period:</translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation>Extended</translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation>Remote</translation>
    </message>
    <message>
        <source>发送CAN FD数据帧（最多64字节），通道须在“打开设备”中选为CAN FD</source>
        <translation>Send a CAN FD data frame (up to 64 bytes); the channel must be chosen as CAN FD in Open Device</translation>
    </message>
    <message>
        <source>数据段以数据波特率发送（比特率切换）</source>
        <translation>Send the data phase at the data bit rate (bit-rate switch)</translation>
    </message>
    <message>
        <source>→ %1字节</source>
        <translation>→ %1 B</translation>
    </message>
</context>
<context>
    <name>tarvelo::CaptureController</name>
    <message>
        <source>实时捕获无法开始：%1</source>
        <translation>The live capture cannot start: %1</translation>
    </message>
    <message>
        <source>没有实时捕获：会话文件无法创建</source>
        <translation>No live capture: its session file could not be created</translation>
    </message>
    <message>
        <source>实时捕获已在设置中关闭（[CAPTURE] ON=0）</source>
        <translation>The live capture is off in the settings ([CAPTURE] ON=0)</translation>
    </message>
    <message>
        <source>实时捕获 - Tarvelo</source>
        <translation>Live Capture - Tarvelo</translation>
    </message>
    <message>
        <source>实时捕获已停止：%1（此前捕获的 %2 帧已保存；总线照常运行）</source>
        <translation>The live capture stopped: %1 (the %2 frames captured until then are saved; the bus runs on)</translation>
    </message>
</context>
<context>
    <name>tarvelo::DesktopLauncher</name>
    <message>
        <source>找不到程序 %1（找过 %2 和 PATH）</source>
        <translation>Program %1 not found (looked in %2 and the PATH)</translation>
    </message>
    <message>
        <source>已启动 %1</source>
        <translation>Started %1</translation>
    </message>
    <message>
        <source>无法启动 %1</source>
        <translation>Could not start %1</translation>
    </message>
    <message>
        <source>找不到 %1（找过 %2）</source>
        <translation>%1 not found (looked in %2)</translation>
    </message>
    <message>
        <source>已请桌面打开 %1</source>
        <translation>Asked the desktop to open %1</translation>
    </message>
    <message>
        <source>桌面没有打开 %1 的程序；文件在 %2</source>
        <translation>The desktop has no program to open %1; the file is %2</translation>
    </message>
</context>
<context>
    <name>tarvelo::DeviceController</name>
    <message>
        <source>无此通道</source>
        <translation>No such channel</translation>
    </message>
    <message>
        <source>控制器因错误过多已离开总线，不收不发；复位并重新启动通道可恢复</source>
        <translation>The controller left the bus after too many errors and neither receives nor sends; reset and start the channel again to recover</translation>
    </message>
</context>
<context>
    <name>tarvelo::FrameListModel</name>
    <message>
        <source> 序列</source>
        <translation> Seq.</translation>
    </message>
    <message>
        <source>通道号</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>时间标识(ms)</source>
        <translation>Time (ms)</translation>
    </message>
    <message>
        <source>传输方向</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>帧ID(Hex)</source>
        <translation>ID (Hex)</translation>
    </message>
    <message>
        <source> 帧类型</source>
        <translation> Type</translation>
    </message>
    <message>
        <source> 帧格式</source>
        <translation> Format</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>DLC</translation>
    </message>
    <message>
        <source>数据(Hex)</source>
        <translation>Data (Hex)</translation>
    </message>
</context>
<context>
    <name>tarvelo::IdView</name>
    <message>
        <source>筛选：</source>
        <translation>Filter:</translation>
    </message>
    <message>
        <source>%1个ID</source>
        <translation>%1 IDs</translation>
    </message>
    <message>
        <source>，分析跟不上，丢失%1帧</source>
        <translation>, analysis fell behind, %1 frames lost</translation>
    </message>
</context>
<context>
    <name>tarvelo::IdViewModel</name>
    <message>
        <source>扩展帧</source>
        <translation>Extended</translation>
    </message>
    <message>
        <source>标准帧</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>帧ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>帧类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>帧格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>DLC</source>
        <translation>DLC</translation>
    </message>
    <message>
        <source>数据(Hex)</source>
        <translation>Data (Hex)</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>帧/秒</source>
        <translation>Frames/s</translation>
    </message>
    <message>
        <source>周期(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>距上次(ms)</source>
        <translation>Since last (ms)</translation>
    </message>
    <message>
        <source>报文</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>信号</source>
        <translation>Signals</translation>
    </message>
</context>
<context>
    <name>tarvelo::LanguageController</name>
    <message>
        <source>语言(&amp;L)</source>
        <translation>&amp;Language</translation>
    </message>
</context>
<context>
    <name>tarvelo::RecordingController</name>
    <message>
        <source>把列表中的帧另存为跟踪文件</source>
        <translation>Save the List&apos;s Frames as a Trace File</translation>
    </message>
    <message>
        <source>无法保存：%1</source>
        <translation>Cannot save: %1</translation>
    </message>
    <message>
        <source>没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation>No signal database is loaded (View &gt; Signal Databases)</translation>
    </message>
    <message>
        <source>已导出%1帧的信号到 %2</source>
        <translation>Exported the signals of %1 frames to %2</translation>
    </message>
    <message>
        <source>无法录制：%1</source>
        <translation>Cannot record: %1</translation>
    </message>
    <message>
        <source>● 录制 %1 帧 %2</source>
        <translation>● Recording %1 frames %2</translation>
    </message>
    <message>
        <source>，丢失 %1 帧</source>
        <translation>, %1 frames lost</translation>
    </message>
    <message>
        <source>，%1 帧未按时间顺序</source>
        <translation>, %1 frames out of time order</translation>
    </message>
    <message>
        <source>录制已停止：%1（此前录制的 %2 帧已保存）</source>
        <translation>Recording stopped: %1 (the %2 frames recorded before are saved)</translation>
    </message>
</context>
<context>
    <name>tarvelo::ReportSaveDialog</name>
    <message>
        <source>通信窗口数据保存</source>
        <translation>Save the Frame List</translation>
    </message>
</context>
<context>
    <name>tarvelo::SaveFileChooser</name>
    <message>
        <source>录制到文件</source>
        <translation>Record to File</translation>
    </message>
    <message>
        <source>打开跟踪文件</source>
        <translation>Open Trace File</translation>
    </message>
    <message>
        <source>跟踪文件 (*.log *.asc *.blf *.trc *.csv *.tvcap *.gz)</source>
        <translation>Trace files (*.log *.asc *.blf *.trc *.csv *.tvcap *.gz)</translation>
    </message>
    <message>
        <source>保存发送列表</source>
        <translation>Save Transmit List</translation>
    </message>
    <message>
        <source>打开发送列表</source>
        <translation>Open Transmit List</translation>
    </message>
    <message>
        <source>发送列表 (*.txt)</source>
        <translation>Transmit lists (*.txt)</translation>
    </message>
    <message>
        <source>添加信号数据库</source>
        <translation>Add Signal Database</translation>
    </message>
    <message>
        <source>DBC 数据库 (*.dbc)</source>
        <translation>DBC databases (*.dbc)</translation>
    </message>
    <message>
        <source>导出信号</source>
        <translation>Export Signals</translation>
    </message>
    <message>
        <source>candump 日志 (*.log);;Vector ASC (*.asc);;Vector BLF (*.blf);;PEAK TRC (*.trc);;CSV (*.csv);;Tarvelo 实时捕获 (*.tvcap)</source>
        <translation>candump log (*.log);;Vector ASC (*.asc);;Vector BLF (*.blf);;PEAK TRC (*.trc);;CSV (*.csv);;Tarvelo live capture (*.tvcap)</translation>
    </message>
</context>
<context>
    <name>tarvelo::ServeController</name>
    <message>
        <source>共享：%1个客户端</source>
        <translation>Network clients: %1</translation>
    </message>
    <message>
        <source>，慢客户端丢失%1帧</source>
        <translation>, %1 frames lost by slow clients</translation>
    </message>
    <message>
        <source>socketcand 服务在 %1：can0 = CAN1，can1 = CAN2；客户端可以发送帧</source>
        <translation>socketcand server on %1: can0 = CAN1, can1 = CAN2; clients may send frames</translation>
    </message>
    <message>
        <source>socketcand 服务在 %1：can0 = CAN1，can1 = CAN2；客户端只能接收（--serve-allow-send 允许发送）</source>
        <translation>socketcand server on %1: can0 = CAN1, can1 = CAN2; clients receive only (--serve-allow-send lets them send)</translation>
    </message>
    <message>
        <source>，%1个CAN FD帧未共享（协议只传经典帧）</source>
        <translation>; %1 CAN FD frames not served (the protocol carries classic frames)</translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalDatabaseDlg</name>
    <message>
        <source>信号数据库</source>
        <translation>Signal Databases</translation>
    </message>
    <message>
        <source>添加...</source>
        <translation>Add...</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>
%1条报文</source>
        <translation>
%1 messages</translation>
    </message>
    <message>
        <source>
……共%1处未读入</source>
        <translation>
… %1 places not read in all</translation>
    </message>
    <message>
        <source>（%1处未读入）</source>
        <translation> (%1 places not read)</translation>
    </message>
    <message>
        <source>
注意：%1</source>
        <translation>
Note: %1</translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalEditDlg</name>
    <message>
        <source>按信号编辑（CAN%1）</source>
        <translation>Edit by Signals (CAN%1)</translation>
    </message>
    <message>
        <source>信号</source>
        <translation>Signals</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>范围 / 值表</source>
        <translation>Range / value table</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>CAN%1 没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation>No signal database is loaded for CAN%1 (View &gt; Signal Databases)</translation>
    </message>
    <message>
        <source>帧ID %1  数据 %2</source>
        <translation>ID %1  data %2</translation>
    </message>
</context>
<context>
    <name>tarvelo::SignalWindow</name>
    <message>
        <source>信号：</source>
        <translation>Signal:</translation>
    </message>
    <message>
        <source>输入信号名查找，如 Speed</source>
        <translation>Type a signal name to search, such as Speed</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>暂停后曲线停住，可用滚轮缩放、拖动平移；值照常更新</source>
        <translation>Paused, the plot holds still to be zoomed with the wheel and dragged; values keep updating</translation>
    </message>
    <message>
        <source>分开纵轴</source>
        <translation>Separate axes</translation>
    </message>
    <message>
        <source>每个信号用自己的纵轴（颜色相同），否则共用一个纵轴</source>
        <translation>Each signal on a value axis of its own (in its colour); otherwise one shared axis</translation>
    </message>
    <message>
        <source>没有加载信号数据库：查看 &gt; 信号数据库</source>
        <translation>No signal database is loaded: View &gt; Signal Databases</translation>
    </message>
    <message>
        <source>曲线</source>
        <translation>Plot</translation>
    </message>
    <message>
        <source>信号</source>
        <translation>Signals</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>单位</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>继续曲线</source>
        <translation>Resume Plot</translation>
    </message>
    <message>
        <source>暂停曲线</source>
        <translation>Pause Plot</translation>
    </message>
    <message>
        <source>没有这个信号，或已在列表中：</source>
        <translation>No such signal, or it is already listed: </translation>
    </message>
    <message>
        <source>已加载的数据库中没有这个信号</source>
        <translation>The loaded databases have no such signal</translation>
    </message>
</context>
<context>
    <name>tarvelo::StatisticsView</name>
    <message>
        <source>帧/秒（当前）</source>
        <translation>Frames/s (now)</translation>
    </message>
    <message>
        <source>帧/秒（峰值）</source>
        <translation>Frames/s (peak)</translation>
    </message>
    <message>
        <source>总线负载（不计填充位）</source>
        <translation>Bus load (no stuff bits)</translation>
    </message>
    <message>
        <source>总线负载（最坏填充）</source>
        <translation>Bus load (worst-case stuffing)</translation>
    </message>
    <message>
        <source>帧总数</source>
        <translation>Frames in all</translation>
    </message>
    <message>
        <source>控制器状态</source>
        <translation>Controller state</translation>
    </message>
    <message>
        <source>发送错误计数（TEC）</source>
        <translation>Transmit error counter (TEC)</translation>
    </message>
    <message>
        <source>接收错误计数（REC）</source>
        <translation>Receive error counter (REC)</translation>
    </message>
    <message>
        <source>总线关闭次数</source>
        <translation>Bus-off count</translation>
    </message>
    <message>
        <source>错误帧</source>
        <translation>Error frames</translation>
    </message>
    <message>
        <source>  位错误</source>
        <translation>  Bit errors</translation>
    </message>
    <message>
        <source>  填充错误</source>
        <translation>  Stuff errors</translation>
    </message>
    <message>
        <source>  格式错误</source>
        <translation>  Form errors</translation>
    </message>
    <message>
        <source>  CRC错误</source>
        <translation>  CRC errors</translation>
    </message>
    <message>
        <source>  应答错误</source>
        <translation>  Acknowledge errors</translation>
    </message>
    <message>
        <source>  其他总线错误</source>
        <translation>  Other bus errors</translation>
    </message>
    <message>
        <source>仲裁丢失</source>
        <translation>Arbitration lost</translation>
    </message>
    <message>
        <source>控制器问题（溢出、收发器等）</source>
        <translation>Controller problems (overrun, transceiver, ...)</translation>
    </message>
    <message>
        <source>丢帧（各环节）</source>
        <translation>Frames lost (by stage)</translation>
    </message>
</context>
<context>
    <name>tarvelo::StatusPanes</name>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
</context>
<context>
    <name>tarvelo::TraceListModel</name>
    <message>
        <source>报文/信号</source>
        <translation>Message / signals</translation>
    </message>
    <message>
        <source>日期时间</source>
        <translation>Date and time</translation>
    </message>
    <message>
        <source>同ID间隔(ms)</source>
        <translation>Δt same ID (ms)</translation>
    </message>
    <message>
        <source>间隔(ms)</source>
        <translation>Δt (ms)</translation>
    </message>
</context>
<context>
    <name>tarvelo::TracePlot</name>
    <message>
        <source>信号曲线 - </source>
        <translation>Signal Plot - </translation>
    </message>
    <message>
        <source>（读入中 %1%）</source>
        <translation> (reading, %1%)</translation>
    </message>
</context>
<context>
    <name>tarvelo::TraceReplayBar</name>
    <message>
        <source>整个文件</source>
        <translation>Whole file</translation>
    </message>
    <message>
        <source>显示的行</source>
        <translation>Rows shown</translation>
    </message>
    <message>
        <source>选中的行</source>
        <translation>Selected rows</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>最快</source>
        <translation>fastest</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Loop</translation>
    </message>
    <message>
        <source>开始回放</source>
        <translation>Start Replay</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>回放：</source>
        <translation>Replay:</translation>
    </message>
    <message>
        <source>通道1→</source>
        <translation>Channel 1 →</translation>
    </message>
    <message>
        <source>通道2→</source>
        <translation>Channel 2 →</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>CAN%1未启动：打开设备并启动通道后再回放</source>
        <translation>CAN%1 is not started: open the device and start the channel, then replay</translation>
    </message>
    <message>
        <source>没有可回放的行</source>
        <translation>No rows to replay</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>已发送%1帧</source>
        <translation>%1 frames sent</translation>
    </message>
    <message>
        <source>，跳过%1帧</source>
        <translation>, %1 frames skipped</translation>
    </message>
    <message>
        <source>，到 </source>
        <translation>, at </translation>
    </message>
    <message>
        <source>已暂停：</source>
        <translation>Paused: </translation>
    </message>
    <message>
        <source>回放中：</source>
        <translation>Replaying: </translation>
    </message>
    <message>
        <source>已停止：</source>
        <translation>Stopped: </translation>
    </message>
    <message>
        <source>回放结束：</source>
        <translation>Replay ended: </translation>
    </message>
</context>
<context>
    <name>tarvelo::TraceWindow</name>
    <message>
        <source>筛选</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>上一个</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>转到</source>
        <translation>Go to</translation>
    </message>
    <message>
        <source>首行</source>
        <translation>First</translation>
    </message>
    <message>
        <source>末行</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>把选中的行（或显示的全部行）保存为跟踪文件</source>
        <translation>Save the selected rows (or all rows shown) as a trace file</translation>
    </message>
    <message>
        <source>筛选：</source>
        <translation>Filter:</translation>
    </message>
    <message>
        <source>查找：</source>
        <translation>Find:</translation>
    </message>
    <message>
        <source>导出信号...</source>
        <translation>Export Signals...</translation>
    </message>
    <message>
        <source>把选中的行（或显示的全部行）按信号数据库解码，保存为CSV：时间、报文、各信号的值</source>
        <translation>Decode the selected rows (or all rows shown) with the signal databases and save them as CSV: time, message, each signal&apos;s value</translation>
    </message>
    <message>
        <source>绘制信号...</source>
        <translation>Plot Signals...</translation>
    </message>
    <message>
        <source>按信号数据库解码显示的全部行，画出选定信号随时间的曲线（可缩放、拖动）</source>
        <translation>Decode all rows shown with the signal databases and plot the chosen signals over time (zoom and drag)</translation>
    </message>
    <message>
        <source>文件中没有可读的帧</source>
        <translation>The file has no frames that can be read</translation>
    </message>
    <message>
        <source>%1 / %2 帧</source>
        <translation>%1 of %2 frames</translation>
    </message>
    <message>
        <source>%1 帧</source>
        <translation>%1 frames</translation>
    </message>
    <message>
        <source>正在建立索引… </source>
        <translation>Indexing… </translation>
    </message>
    <message>
        <source>ID应为十六进制，不大于1FFFFFFF：</source>
        <translation>The ID must be hexadecimal, at most 1FFFFFFF: </translation>
    </message>
    <message>
        <source>请输入要查找的ID或数据</source>
        <translation>Enter an ID or data to find</translation>
    </message>
    <message>
        <source>向后没有找到</source>
        <translation>Not found further on</translation>
    </message>
    <message>
        <source>向前没有找到</source>
        <translation>Not found further back</translation>
    </message>
    <message>
        <source>转到：请输入时刻（12:03:15.200）或相对开始的秒数（+63.2 s）</source>
        <translation>Go to: enter a time of day (12:03:15.200) or seconds from the start (+63.2 s)</translation>
    </message>
    <message>
        <source>不认识的跟踪文件类型：%1</source>
        <translation>Unknown trace file type: %1</translation>
    </message>
    <message>
        <source>没有可导出的行</source>
        <translation>No rows to export</translation>
    </message>
    <message>
        <source>已导出%1帧到 %2</source>
        <translation>Exported %1 frames to %2</translation>
    </message>
    <message>
        <source>没有加载信号数据库（查看 &gt; 信号数据库）</source>
        <translation>No signal database is loaded (View &gt; Signal Databases)</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <source>已导出%1帧的信号到 %2</source>
        <translation>Exported the signals of %1 frames to %2</translation>
    </message>
    <message>
        <source>导出所显示的帧</source>
        <translation>Export the Frames Shown</translation>
    </message>
    <message>
        <source>间隔按ID</source>
        <translation>Δt per ID</translation>
    </message>
    <message>
        <source>间隔列：到同一ID（同通道、同帧类型）的上一帧，而不是到上一行</source>
        <translation>The Δt column: to the previous frame of the same ID (same channel and frame type), not to the row before</translation>
    </message>
    <message>
        <source>跟随最新行</source>
        <translation>Follow newest rows</translation>
    </message>
    <message>
        <source>实时 </source>
        <translation>Live </translation>
    </message>
</context>
<context>
    <name>tarvelo::TransmitListModel</name>
    <message>
        <source>标准帧</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>扩展帧</source>
        <translation>Extended</translation>
    </message>
    <message>
        <source>数据帧</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>远程帧</source>
        <translation>Remote</translation>
    </message>
    <message>
        <source>启用</source>
        <translation>On</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>帧类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>帧格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>帧ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>DLC</source>
        <translation>DLC</translation>
    </message>
    <message>
        <source>帧数据</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>周期(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>按键</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>注释</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>没有当前行</source>
        <translation>No current row</translation>
    </message>
    <message>
        <source>FD数据帧</source>
        <translation>FD Data</translation>
    </message>
    <message>
        <source>FD数据帧(BRS)</source>
        <translation>FD Data (BRS)</translation>
    </message>
</context>
<context>
    <name>tarvelo::TransmitListWindow</name>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>在当前行下面添加一行</source>
        <translation>Add a row below the current row</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Duplicate</translation>
    </message>
    <message>
        <source>复制当前行</source>
        <translation>Duplicate the current row</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>删除当前行</source>
        <translation>Delete the current row</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>把当前行上移一行</source>
        <translation>Move the current row up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Down</translation>
    </message>
    <message>
        <source>把当前行下移一行</source>
        <translation>Move the current row down</translation>
    </message>
    <message>
        <source>按信号...</source>
        <translation>By Signals...</translation>
    </message>
    <message>
        <source>用信号数据库中的报文和信号值设置当前行的帧</source>
        <translation>Set the current row&apos;s frame from a database message and its signal values</translation>
    </message>
    <message>
        <source>打开...</source>
        <translation>Open...</translation>
    </message>
    <message>
        <source>从文件读入发送列表</source>
        <translation>Read a transmit list from a file</translation>
    </message>
    <message>
        <source>保存...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>把发送列表保存到文件</source>
        <translation>Save the transmit list to a file</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop All</translation>
    </message>
    <message>
        <source>关闭每一行的启用：列表不再发送</source>
        <translation>Turn every row off: the list sends nothing more</translation>
    </message>
    <message>
        <source>发送列表最多%1行</source>
        <translation>A transmit list has at most %1 rows</translation>
    </message>
    <message>
        <source>无法读取文件 %1</source>
        <translation>Cannot read the file %1</translation>
    </message>
    <message>
        <source>文件太大，不是发送列表：%1</source>
        <translation>The file is too large to be a transmit list: %1</translation>
    </message>
    <message>
        <source>读入%1行；以下%2行未读入：</source>
        <translation>Read %1 rows; these %2 lines were not read:</translation>
    </message>
    <message>
        <source>……另有%1行</source>
        <translation>… and %1 more lines</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>共%1行，启用%2行</source>
        <translation>%1 rows, %2 on</translation>
    </message>
    <message>
        <source>。打开设备并启动通道后才发送</source>
        <translation>. Nothing is sent until the device is open and the channel started</translation>
    </message>
    <message>
        <source>。上次的列表有%1行未能读入：%2</source>
        <translation>. %1 rows of the last list could not be read: %2</translation>
    </message>
</context>
<context>
    <name>tarvelo::ViewsController</name>
    <message>
        <source>发送列表</source>
        <translation>Transmit List</translation>
    </message>
    <message>
        <source>按ID查看</source>
        <translation>Per-ID View</translation>
    </message>
    <message>
        <source>总线统计</source>
        <translation>Bus Statistics</translation>
    </message>
    <message>
        <source>信号与曲线</source>
        <translation>Signals and Plots</translation>
    </message>
</context>
</TS>
