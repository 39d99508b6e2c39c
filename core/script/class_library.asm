; The class library. Its code runs once for each new global object, with that object as
; this, and defines every built-in class on it through the binding functions. Class numbers
; are those of core/script/native_binding.h (NativeClass); names those of script_names.cpp.
; Register 0 holds the global object, register 1 the class being filled.

        push "this"
        get_variable
        store_register 0
        pop


; ---- the binding natives
        push reg 0, "__registerNatives", 0, 6, 2, "__nativeFunction"
        call_function
        set_member
        push reg 0, "__setMemberFlags", 0, 7, 2, "__nativeFunction"
        call_function
        set_member

; ---- Object and Function (class 101)
        push reg 0, "Object"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "watch,unwatch,addAccessor,valueOf,toString,6hasOwnProperty,6isPrototypeOf,6propertyIsEnumerable", 101, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 12, "broadcast", 101, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 0, 1, null, reg 1, 4, "__setMemberFlags"
        call_function
        pop
        push reg 0, "Object"
        get_member
        store_register 1
        pop
        push 8, "bindSymbolClass", 101, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "Function"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 10, "call,apply", 101, reg 1, 4, "__registerNatives"
        call_function
        pop

; ---- Number (class 2), Boolean (class 3), String (classes 23 and 24)
        push reg 0, "Number", 2, 2, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Number"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "valueOf,toString", 2, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "Number"
        get_member
        store_register 1
        pop
        push reg 1, "NaN", NaN
        set_member
        push reg 1, "POSITIVE_INFINITY", Infinity
        set_member
        push reg 1, "NEGATIVE_INFINITY", -Infinity
        set_member
        push reg 1, "MAX_VALUE", 1.7976931348623157e308
        set_member
        push reg 1, "MIN_VALUE", 5e-324
        set_member
        push reg 0, "Boolean", 2, 3, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Boolean"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "valueOf,toString", 3, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "String", 0, 23, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "String"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 1, "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,lastIndexOf,slice,substring,split,substr", 23, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "String"
        get_member
        store_register 1
        pop
        push 14, "fromCharCode", 23, reg 1, 4, "__registerNatives"
        call_function
        pop

; ---- Array (class 22)
        push reg 0, "Array", 0, 22, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Array"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 1, "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortByFields", 22, reg 1, 4, "__registerNatives"
        call_function
        pop

; ---- Date (class 21)
        push reg 0, "Date", 256, 21, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Date"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "getFullYear,getYear,getMonth,getDate,getDay,getHours,getMinutes,getSeconds,getMilliseconds,setFullYear,setMonth,setDate,setHours,setMinutes,setSeconds,setMilliseconds,getTime,setTime,getTimezoneOffset,toString,setYear", 21, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 16, "valueOf", 21, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 128, "getUTCFullYear,getUTCYear,getUTCMonth,getUTCDate,getUTCDay,getUTCHours,getUTCMinutes,getUTCSeconds,getUTCMilliseconds,setUTCFullYear,setUTCMonth,setUTCDate,setUTCHours,setUTCMinutes,setUTCSeconds,setUTCMilliseconds", 21, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "Date"
        get_member
        store_register 1
        pop
        push 257, "UTC", 21, reg 1, 4, "__registerNatives"
        call_function
        pop

; ---- Math (class 25)
        push reg 0, "Math", 0, "Object"
        construct
        set_member
        push reg 0, "Math"
        get_member
        store_register 1
        pop
        push 0, "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,pow", 25, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 1, "E", 2.718281828459045
        set_member
        push reg 1, "LN10", 2.302585092994046
        set_member
        push reg 1, "LN2", 0.6931471805599453
        set_member
        push reg 1, "LOG10E", 0.4342944819032518
        set_member
        push reg 1, "LOG2E", 1.4426950408889634
        set_member
        push reg 1, "PI", 3.141592653589793
        set_member
        push reg 1, "SQRT1_2", 0.7071067811865476
        set_member
        push reg 1, "SQRT2", 1.4142135623730951
        set_member

; ---- global functions (classes 4 and 25) and the interval functions (class 40)
        push reg 0
        store_register 1
        pop
        push 0, "escape,unescape,parseInt,parseFloat", 4, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 18, "isNaN,isFinite", 25, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 0, "setInterval,clearInterval", 40, reg 1, 4, "__registerNatives"
        call_function
        pop

; ---- player classes and objects; their natives are not built yet (docs/script-api.md)
        push reg 0, "Clip", 0, 8, 2, "__nativeConstructor"
        call_function
        set_member

; ---- clip methods (class 8) and drawing (class 9); selector 8 (media sources) is not built yet
        push reg 0, "Clip"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "attachSymbol,swapDepths,toStage,fromStage,hitTest,bounds,bytesTotal,bytesLoaded,attachSource", 8, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 10, "depth,setMask,play,stop,nextFrame,previousFrame,goToAndPlay,goToAndStop,duplicate,remove,beginDrag,endDrag,nextFreeDepth,clipAtDepth,movieVersion", 8, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 0, "createEmptyClip,solidFill,gradientFill,movePen,lineTo,curveTo,lineStyle,endFill,clearDrawing", 9, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 301, 8, 2, "__nativeFunction"
        call_function
        push 300, 8, 2, "__nativeFunction"
        call_function
        push "rootLock", 3, reg 1, "addAccessor"
        call_method
        pop
        push 201, 8, 2, "__nativeFunction"
        call_function
        push 200, 8, 2, "__nativeFunction"
        call_function
        push "focusOrder", 3, reg 1, "addAccessor"
        call_method
        pop
        push 0, 1, null, reg 1, 4, "__setMemberFlags"      ; built-in methods stay out of enumerations
        call_function
        pop
        push reg 0, "Button", 0, 14, 2, "__nativeConstructor"      ; tab index and depth accessors
        call_function
        set_member
        push reg 0, "EditField", 0, 38, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "VideoDisplay", 0, 18, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "TextFormat", 0, 37, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "StyleSheet", 0, 39, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Sound", 0, 33, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "XmlDocument", 0, 36, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "XmlNode", 0, 36, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "ColorTransform", 100, 16, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "ColorTransform"
        get_member
        push "prototype"
        get_member
        store_register 1
        pop
        push 0, "setColor,setTransform,color,transform", 16, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 0, 1, null, reg 1, 4, "__setMemberFlags"
        call_function
        pop
        push reg 0, "VariableLoader", 0, 11, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "ClipLoader", 0, 12, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "LocalChannel", 0, 26, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "PrintSession", 0, 29, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "StaticText", 0, 30, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "TextSocket", 0, 41, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Capture", 0, 42, 2, "__nativeConstructor"
        call_function
        set_member
        push reg 0, "Keyboard", 0, "Object"
        construct
        set_member
        push reg 0, "Keyboard"
        get_member
        store_register 1
        pop
        push 0, "characterCode,keyCode,isDown,isToggled", 15, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "Pointer", 0, "Object"
        construct
        set_member
        push reg 0, "Pointer"
        get_member
        store_register 1
        pop
        push 0, "show,hide", 17, reg 1, 4, "__registerNatives"
        call_function
        pop
        push reg 0, "Stage", 0, "Object"
        construct
        set_member
        push reg 0, "Stage"
        get_member
        store_register 1
        pop
        push 2, 19, 2, "__nativeFunction"
        call_function
        push 1, 19, 2, "__nativeFunction"
        call_function
        push "scaleMode", 3, reg 1, "addAccessor"
        call_method
        pop
        push 4, 19, 2, "__nativeFunction"
        call_function
        push 3, 19, 2, "__nativeFunction"
        call_function
        push "align", 3, reg 1, "addAccessor"
        call_method
        pop
        push 6, 19, 2, "__nativeFunction"
        call_function
        push 5, 19, 2, "__nativeFunction"
        call_function
        push "width", 3, reg 1, "addAccessor"
        call_method
        pop
        push 8, 19, 2, "__nativeFunction"
        call_function
        push 7, 19, 2, "__nativeFunction"
        call_function
        push "height", 3, reg 1, "addAccessor"
        call_method
        pop
        push 10, 19, 2, "__nativeFunction"
        call_function
        push 9, 19, 2, "__nativeFunction"
        call_function
        push "showMenu", 3, reg 1, "addAccessor"
        call_method
        pop
        push 0, 1, null, reg 1, 4, "__setMemberFlags"
        call_function
        pop
        push reg 0, "__constructorCall", 0, 20, 2, "__nativeFunction"
        call_function
        set_member
        push reg 0, "Focus", 0, "Object"
        construct
        set_member
        push reg 0, "Focus"
        get_member
        store_register 1
        pop
        push 0, "selectionStart,selectionEnd,caret,focusPath,setFocus,setSelection", 13, reg 1, 4, "__registerNatives"
        call_function
        pop
        push 0, 1, null, reg 1, 4, "__setMemberFlags"
        call_function
        pop
        push reg 0, "Clipboard", 0, "Object"
        construct
        set_member
        push reg 0, "CompanionApp", 0, "Object"
        construct
        set_member
        push reg 0, "SystemInfo", 0, "Object"
        construct
        set_member
        push reg 0, "updateNow", 0, 10, 2, "__nativeFunction"
        call_function
        set_member

        end
