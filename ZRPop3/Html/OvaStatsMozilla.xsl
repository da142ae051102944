<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/Statistics">
<html>
<head>
<meta charset="utf-8"/>
<title>Quillmere statistics</title>
<link rel="stylesheet" href="quillmere.css"/>
</head>
<body>
<h1>Statistics</h1>
<p class="small">Version <xsl:value-of select="@DataVersion"/>, <xsl:value-of select="@LastDataUpdate"/></p>
<h2>Counters</h2>
<table>
<tr><th>Label</th><th>Counter</th><th>Total</th><th>Maximum</th></tr>
<xsl:for-each select="Counters/CountersHeaders/CountersValues">
<tr><td><xsl:value-of select="Label"/></td><td><xsl:value-of select="Counter"/></td><td><xsl:value-of select="Total"/></td><td><xsl:value-of select="Maximum"/></td></tr>
</xsl:for-each>
</table>
<h2>Connected peers</h2>
<table>
<tr><th>Address</th><th>Table</th><th>Slot</th></tr>
<xsl:for-each select="Addresses/AddressesHeaders/AddressesValues">
<tr><td><xsl:value-of select="Address"/></td><td><xsl:value-of select="Table"/></td><td><xsl:value-of select="Indice"/></td></tr>
</xsl:for-each>
</table>
<h2>Tables</h2>
<ol start="0">
<xsl:for-each select="Addresses/AddressesHeaders/ProtocolList">
<li><xsl:value-of select="Protocol"/></li>
</xsl:for-each>
</ol>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
